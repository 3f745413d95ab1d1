import { afterEach, describe, expect, it, vi } from 'vitest';
import { useState } from 'react';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import ConfirmDialog from './ConfirmDialog';
import LoadingOverlay from './LoadingOverlay';
import SlidePanel from './SlidePanel';

afterEach(cleanup);

// A page with a header and a view, and the layers a test shows over it, in the root's order.
function Page({ panel = false, overlay = false, dialog = false, nested = false }) {
  return (
    <div>
      <header>
        <button>Logout</button>
      </header>
      <main>
        <div tabIndex={0}>Row</div>
        {nested && <ConfirmDialog title="Delete machine?" message="Gone for good" onConfirm={() => {}} onCancel={() => {}} />}
      </main>
      {panel && <SlidePanel label="Echo" onClose={() => {}} />}
      {overlay && <LoadingOverlay message="Syncing with database…" />}
      {dialog && <ConfirmDialog title="Sign out?" message="Bye" onConfirm={() => {}} onCancel={() => {}} />}
    </div>
  );
}

const inert = (el: Element) => !!el.closest('[inert]');

describe('covering layers', () => {
  it.each([
    ['the sync overlay', { overlay: true }, 'Syncing with database…', ['Logout', 'Row']],
    ['the overlay over a panel', { overlay: true, panel: true }, 'Syncing with database…', ['Logout', 'Row', 'Echo']],
    ['a dialog over the overlay and a panel', { overlay: true, panel: true, dialog: true }, 'Sign out?', ['Logout', 'Row', 'Echo', 'Syncing with database…']],
    ['a dialog inside the view', { nested: true }, 'Delete machine?', ['Logout', 'Row']],
  ])('%s: the top one stays open, all else is inert', (_, layers, top, closed) => {
    render(<Page {...layers} />);
    expect(inert(screen.getByRole('dialog', { name: top }))).toBe(false);
    const named = (name: string) => screen.queryByRole('dialog', { name, hidden: true }) ?? screen.getByText(name);
    for (const name of closed) expect(inert(named(name)), name).toBe(true);
  });

  it('the overlay holds the focus while it is on top and gives it back; the page opens again when the layers go', async () => {
    const view = render(<Page />);
    const logout = screen.getByText('Logout');
    logout.focus();
    view.rerender(<Page overlay />);
    const card = screen.getByRole('dialog', { name: 'Syncing with database…' });
    expect(document.activeElement).toBe(card);
    expect(fireEvent.keyDown(card, { key: 'Tab' })).toBe(false);
    view.rerender(<Page />);
    await waitFor(() => expect(document.activeElement).toBe(logout));
    expect(document.querySelectorAll('[inert]')).toHaveLength(0);
  });

  it('of two dialogs, the one placed later in the page is on top, whichever was shown first', () => {
    const view = render(<Page dialog />);
    view.rerender(<Page dialog nested />);
    expect(inert(screen.getByRole('dialog', { name: 'Sign out?' }))).toBe(false);
    expect(inert(screen.getByRole('dialog', { name: 'Delete machine?', hidden: true }))).toBe(true);
  });

  it('an overlay shown under a dialog leaves the focus in the dialog', () => {
    const view = render(<Page dialog />);
    const dialog = screen.getByRole('dialog', { name: 'Sign out?' });
    expect(document.activeElement).toBe(dialog);
    view.rerender(<Page dialog overlay />);
    expect(document.activeElement).toBe(dialog);
    expect(inert(screen.getByRole('dialog', { name: 'Syncing with database…', hidden: true }))).toBe(true);
  });
});

// A view of rows (each one entry of a list) with a panel, the sync overlay and a confirmation
// over it, as the root places them.
interface ListProps {
  rows?: string[];
  panel?: boolean;
  overlay?: boolean;
  dialog?: boolean;
  onPanelClose?: () => void;
  onCancel?: () => void;
}
function List({ rows = ['Alpha', 'Bravo', 'Charlie'], panel, overlay, dialog, onPanelClose = () => {}, onCancel = () => {} }: ListProps) {
  return (
    <div>
      <header>
        <button>Sync</button>
      </header>
      <main>
        <input aria-label="Search" />
        {rows.map((r) => (
          <div key={r} data-row="" tabIndex={0}>
            {r}
          </div>
        ))}
      </main>
      {panel && (
        <SlidePanel label="Details" onClose={onPanelClose}>
          <button>Delete plugin</button>
        </SlidePanel>
      )}
      {overlay && <LoadingOverlay message="Syncing with database…" />}
      {dialog && <ConfirmDialog title="Delete plugin?" message="Gone" onConfirm={() => {}} onCancel={onCancel} />}
    </div>
  );
}

const focused = () => (document.activeElement === document.body ? 'the body' : (document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent));

describe('Escape over several layers', () => {
  it.each([
    ['a confirmation over the panel', { panel: true, dialog: true }, [1, 0]],
    ['the sync overlay over the panel', { panel: true, overlay: true }, [0, 0]],
    ['a confirmation over the sync overlay', { dialog: true, overlay: true }, [1, 0]],
    ['the panel alone', { panel: true }, [0, 1]],
  ])('%s: only the top layer closes', async (_, layers, [cancels, panelCloses]) => {
    vi.useFakeTimers();
    try {
      const onCancel = vi.fn();
      const onPanelClose = vi.fn();
      render(<List {...layers} onCancel={onCancel} onPanelClose={onPanelClose} />);
      fireEvent.keyDown(document.activeElement ?? window, { key: 'Escape' });
      await act(async () => vi.advanceTimersByTime(500));
      expect([onCancel.mock.calls.length, onPanelClose.mock.calls.length]).toEqual([cancels, panelCloses]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('Escape held down', () => {
  // The panel with its removal confirmation opened from its Delete, each closing when asked.
  function Stack() {
    const [panel, setPanel] = useState(true);
    const [dialog, setDialog] = useState(false);
    return (
      <div>
        <main>
          <div data-row="" tabIndex={0}>
            Alpha
          </div>
        </main>
        {panel && (
          <SlidePanel label="Details" onClose={() => setPanel(false)}>
            <button onClick={() => setDialog(true)}>Delete plugin</button>
          </SlidePanel>
        )}
        {dialog && <ConfirmDialog title="Delete plugin?" message="Gone" onConfirm={() => {}} onCancel={() => setDialog(false)} />}
      </div>
    );
  }

  it('is one press: the confirmation closes alone and the focus stays in the panel; the next press closes the panel', async () => {
    vi.useFakeTimers();
    try {
      render(<Stack />);
      const remove = screen.getByText('Delete plugin');
      remove.focus();
      fireEvent.click(remove);
      const key = async (init: object) => {
        fireEvent.keyDown(document.activeElement ?? window, { key: 'Escape', ...init });
        await act(async () => vi.advanceTimersByTime(40));
      };
      // Held for 1.5 s: the press and its repeats every 40 ms.
      await key({});
      for (let i = 0; i < 37; i++) await key({ repeat: true });
      await act(async () => vi.advanceTimersByTime(500));
      expect(screen.queryByRole('dialog', { name: 'Delete plugin?' })).toBeNull();
      expect(screen.getByRole('dialog', { name: 'Details' }).className).not.toContain('closing');
      expect(focused()).toBe('Delete plugin');

      await key({});
      await act(async () => vi.advanceTimersByTime(500));
      expect(screen.queryByRole('dialog', { name: 'Details' })).toBeNull();
      expect(focused()).toBe('Alpha');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('the focus when a layer closes', () => {
  /** Opens the panel from a row, runs the steps (each the layers and rows shown next), and answers where the focus is. */
  async function afterSteps(from: string, steps: ListProps[]) {
    const view = render(<List />);
    screen.getByText(from).focus();
    for (const step of steps) {
      view.rerender(<List {...step} />);
      await act(async () => {});
    }
    return focused();
  }

  it.each<[string, ListProps[], string]>([
    ['closed: back on its row', [{ panel: true }, {}], 'Bravo'],
    ['closed with its row gone: on the row after it', [{ panel: true }, { rows: ['Alpha', 'Charlie'] }], 'Charlie'],

    ['closed with every row gone: on the view\'s first control', [{ panel: true }, { rows: [] }], 'Search'],
    ['a confirmation over it closed: in the panel', [{ panel: true }, { panel: true, dialog: true }, { panel: true }], 'Details'],
    ['closed with its confirmation at once: back on its row', [{ panel: true }, { panel: true, dialog: true }, {}], 'Bravo'],
    [
      'closed under the sync overlay: on the overlay, then back on its row',
      [{ panel: true }, { panel: true, overlay: true }, { overlay: true }, {}],
      'Bravo',
    ],
    [
      'closed under the sync overlay with its row gone when the sync ends: on the row after it',
      [{ panel: true }, { panel: true, overlay: true }, { overlay: true }, { rows: ['Alpha', 'Charlie'] }],
      'Charlie',
    ],
    [
      'its confirmation closed as the sync overlay opens: on the overlay, then on the row after the one that left',
      [{ panel: true }, { panel: true, dialog: true }, { panel: true, overlay: true }, { rows: ['Alpha', 'Charlie'] }],
      'Charlie',
    ],
  ])('the panel opened from a row, %s', async (_, steps, where) => {
    expect(await afterSteps('Bravo', steps)).toBe(where);
  });

  it('opened from the last row, closed with that row gone: on the row before it', async () => {
    expect(await afterSteps('Charlie', [{ panel: true }, { rows: ['Alpha', 'Bravo'] }])).toBe('Bravo');
  });

  it.each([
    ["on the view's first control", ['Alpha'], 'Search'],
    ["on the page's first control, the view having none", [], 'Sync'],
  ])('a panel opened while nothing had the focus, closed with its opener gone: never on the body but %s', async (_, rows, where) => {
    const view = render(<List rows={rows} />);
    (document.activeElement as HTMLElement | null)?.blur();
    view.rerender(<List rows={rows} panel />);
    await act(async () => {});
    if (rows.length === 0) screen.getByRole('textbox', { hidden: true }).remove();
    view.rerender(<List rows={rows} />);
    await act(async () => {});
    expect(focused()).toBe(where);
  });

  it('stays on the sync overlay while the panel closes under it', async () => {
    expect(await afterSteps('Bravo', [{ panel: true }, { panel: true, overlay: true }, { overlay: true }])).toBe('Syncing with database…');
  });
});
