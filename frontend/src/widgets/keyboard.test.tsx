// The page from the keyboard alone: the confirmation's keys against a focused button's own
// action, the focus that dialogs take, hold and give back, Escape on the overlay on top, and
// the boxes that Tab reaches and Enter or Space opens.
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { CatalogCard, CatalogRow } from '../catalog/CatalogEntryViews';
import ScanButton from '../header/ScanButton';
import PluginList from '../library/PluginList';
import { rootUi } from '../root/ui';
import ScanCompleteModal from '../scan/ScanCompleteModal';
import PermissionsOnboardingModal from '../settings/PermissionsOnboardingModal';
import UpdateModal from '../settings/UpdateModal';
import type { CatalogEntry, ScanSummary } from '../records';
import { plugin } from '../testing/fixtures';
import { withLayout } from '../testing/layout';
import ConfirmDialog from './ConfirmDialog';
import Dialog from './Dialog';
import SlidePanel from './SlidePanel';
import Tag from './Tag';

vi.mock('../bridge', () => import('../testing/bridgeMock'));

afterEach(() => {
  cleanup();
  rootUi.scanMenuOpen = false;
});

/**
 * A key pressed on the focused element as a browser handles it: the keydown goes to the
 * element (and on to the window); a button not held back by the page clicks itself, on the
 * keydown for Enter and on the keyup for Space.
 */
function press(el: Element, key: 'Enter' | ' ') {
  (el as HTMLElement).focus();
  const go = fireEvent.keyDown(el, { key });
  const up = fireEvent.keyUp(el, { key });
  const button = el instanceof HTMLButtonElement;
  const tickBox = el instanceof HTMLInputElement && el.type === 'checkbox';
  if (key === 'Enter' && button && go) fireEvent.click(el);
  if (key === ' ' && (button || tickBox) && go && up) fireEvent.click(el);
}

function confirmation(props: Partial<Parameters<typeof ConfirmDialog>[0]> = {}) {
  const onConfirm = vi.fn();
  const onCancel = vi.fn();
  render(<ConfirmDialog title="Delete plugin?" message="Files go to the Trash." confirmText="Delete" onConfirm={onConfirm} onCancel={onCancel} {...props} />);
  return { onConfirm, onCancel, counts: () => [onConfirm.mock.calls.length, onCancel.mock.calls.length] };
}

const summary: ScanSummary = {
  totalScanned: 3,
  added: 1,
  errors: 0,
  totalInDb: 3,
  instrumentsInDb: 1,
  fxInDb: 2,
  machineName: 'Studio / Mac14,13',
  skippedItems: [],
  fromCache: 0,
  extracted: 0,
};

describe('the confirmation from the keyboard', () => {
  it.each([
    // [button, key, confirmed, cancelled]
    ['Cancel', 'Enter', 0, 1],
    ['Cancel', ' ', 0, 1],
    ['Close', 'Enter', 0, 1],
    ['Close', ' ', 0, 1],
    ['Delete', 'Enter', 1, 0],
    ['Delete', ' ', 1, 0],
  ] as const)('%s focused, %j does its own action only', (name, key, confirmed, cancelled) => {
    const { counts } = confirmation();
    press(screen.getByRole('button', { name }), key);
    expect(counts()).toEqual([confirmed, cancelled]);
  });

  it('takes the focus on its card, where Enter confirms (not a held key\'s repeat); Escape cancels from any control', () => {
    const { counts } = confirmation();
    const card = screen.getByRole('dialog', { name: 'Delete plugin?' });
    expect(document.activeElement).toBe(card);
    fireEvent.keyDown(card, { key: 'Enter', repeat: true });
    expect(counts()).toEqual([0, 0]);
    fireEvent.keyDown(card, { key: 'Enter' });
    expect(counts()).toEqual([1, 0]);
    fireEvent.keyDown(screen.getByRole('button', { name: 'Delete' }), { key: 'Escape' });
    expect(counts()).toEqual([1, 1]);
  });

  it('the tick box of an acknowledgement is reached with Tab and ticked with Space; Enter on it confirms nothing', () => {
    const { counts } = confirmation({ acknowledgement: 'I want this on purpose.' });
    const box = screen.getByRole('checkbox');
    press(box, 'Enter');
    expect(counts()).toEqual([0, 0]);
    press(box, ' ');
    expect((box as HTMLInputElement).checked).toBe(true);
    expect(counts()).toEqual([0, 0]);
    const card = screen.getByRole('dialog');
    card.focus();
    fireEvent.keyDown(card, { key: 'Enter' });
    expect(counts()).toEqual([1, 0]);
  });

  it('Enter with the focus in another overlay over it is that overlay\'s', () => {
    const onConfirm = vi.fn();
    render(
      <>
        <ConfirmDialog title="Sign out?" message="Your session will end." onConfirm={onConfirm} onCancel={vi.fn()} />
        <UpdateModal version="2.0.0" downloadUrl="https://varnoth.example/" onDownload={vi.fn()} onDismiss={vi.fn()} />
      </>,
    );
    const notice = screen.getByTestId('UpdateModal').querySelector('[role="dialog"]')!;
    expect(document.activeElement).toBe(notice);
    fireEvent.keyDown(notice, { key: 'Enter' });
    expect(onConfirm).not.toHaveBeenCalled();
  });
});

describe('focus in dialogs and panels', () => {
  function Opener({ kind }: { kind: 'dialog' | 'panel' }) {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button onClick={() => setOpen(true)}>Open</button>
        <button>Elsewhere</button>
        {open && kind === 'dialog' && <ConfirmDialog title="Sure?" message="Really." onConfirm={() => setOpen(false)} onCancel={() => setOpen(false)} />}
        {open && kind === 'panel' && (
          <SlidePanel label="Details" onClose={() => setOpen(false)} header="Details">
            <button>Inside</button>
          </SlidePanel>
        )}
      </>
    );
  }

  it.each(['dialog', 'panel'] as const)('a %s takes the focus, keeps Tab inside and gives the focus back when it goes', async (kind) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      render(<Opener kind={kind} />);
      const opener = screen.getByRole('button', { name: 'Open' });
      opener.focus();
      fireEvent.click(opener);
      const box = screen.getByRole('dialog');
      expect(document.activeElement).toBe(box);
      const inside = [...box.querySelectorAll('button')];
      // Tab on the last control goes round to the first, Shift+Tab on the first to the last.
      inside[inside.length - 1].focus();
      fireEvent.keyDown(inside[inside.length - 1], { key: 'Tab' });
      expect(document.activeElement).toBe(inside[0]);
      fireEvent.keyDown(inside[0], { key: 'Tab', shiftKey: true });
      expect(document.activeElement).toBe(inside[inside.length - 1]);
      // The focus cannot be moved out while it is open.
      screen.getByRole('button', { name: 'Elsewhere' }).focus();
      expect(box.contains(document.activeElement)).toBe(true);
      fireEvent.keyDown(window, { key: 'Escape' });
      await act(async () => vi.advanceTimersByTime(500));
      await waitFor(() => expect(document.activeElement).toBe(opener));
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('focus given back', () => {
  function Search() {
    const [open, setOpen] = useState(false);
    return (
      <>
        <input aria-label="Search" defaultValue="verb" onKeyDown={(e) => e.key === 'F2' && setOpen(true)} />
        {open && (
          <Dialog dim={0.5} aria-label="Picker">
            <input aria-label="Filter" autoFocus />
            <button onClick={() => setOpen(false)}>Done</button>
          </Dialog>
        )}
      </>
    );
  }

  it('goes to the field that had it, with its text not selected, not to a field of the dialog that took it first', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      render(<Search />);
      const search = screen.getByRole('textbox', { name: 'Search' }) as HTMLInputElement;
      search.focus();
      search.setSelectionRange(4, 4);
      fireEvent.keyDown(search, { key: 'F2' });
      expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Filter' }));
      fireEvent.click(screen.getByRole('button', { name: 'Done' }));
      await act(async () => vi.advanceTimersByTime(50));
      await waitFor(() => expect(document.activeElement).toBe(search));
      expect([search.selectionStart, search.selectionEnd]).toEqual([4, 4]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('Escape on the overlays', () => {
  it.each([
    ['the scan summary', (fn: () => void) => <ScanCompleteModal info={summary} onClose={fn} />],
    ['the update notice', (fn: () => void) => <UpdateModal version="2.0.0" downloadUrl="https://x.example/" onDownload={vi.fn()} onDismiss={fn} />],
    ['the permissions notice', (fn: () => void) => <PermissionsOnboardingModal onClose={fn} />],
  ])('closes %s', (_, overlay) => {
    const close = vi.fn();
    render(overlay(close));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('closes only the overlay on top: the notice under it stays', () => {
    const summaryClosed = vi.fn();
    const noticeClosed = vi.fn();
    render(
      <>
        <ScanCompleteModal info={summary} onClose={summaryClosed} />
        <PermissionsOnboardingModal onClose={noticeClosed} />
      </>,
    );
    fireEvent.keyDown(window, { key: 'Escape' });
    expect([summaryClosed.mock.calls.length, noticeClosed.mock.calls.length]).toEqual([0, 1]);
  });

  it('the scan options menu takes the focus on its entry; Escape closes it with the focus back on the chevron, and so does Tab away', async () => {
    render(
      <>
        <ScanButton disabled={false} scanning={false} />
        <button>Compare</button>
      </>,
    );
    const chevron = screen.getByRole('button', { name: 'Scan options' });
    chevron.focus();
    fireEvent.click(chevron);
    const entry = await screen.findByRole('menuitem', { name: /Force full scan/ });
    expect(document.activeElement).toBe(entry);
    fireEvent.keyDown(entry, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    expect(document.activeElement).toBe(chevron);

    fireEvent.click(chevron);
    await screen.findByRole('menu');
    act(() => screen.getByRole('button', { name: 'Compare' }).focus());
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
  });
});

describe('boxes reached with Tab and opened with Enter or Space', () => {
  withLayout();
  const entry: CatalogEntry = { bundleIdentifier: 'com.acme.verb', name: 'Verb', vendor: 'Acme', imageUrl: null, description: null, status: 'PENDING', createdAt: '2026-03-07T10:00:00Z' };

  it.each([
    ['a library row', 'list'],
    ['a library card', 'cards'],
  ] as const)('%s: Enter and Space open it; keys on the star inside it are the star\'s', (_, viewMode) => {
    const open = vi.fn();
    const star = vi.fn();
    const p = plugin({ name: 'Space Verb' });
    render(<PluginList plugins={[p]} showType viewMode={viewMode} onPluginClick={open} onToggleFavorite={star} />);
    const item = screen.getByTestId(viewMode === 'list' ? 'plugin-row' : 'plugin-card');
    expect(item.tabIndex).toBe(0);
    press(item, 'Enter');
    press(item, ' ');
    expect(open.mock.calls).toEqual([[p], [p]]);
    press(screen.getByTitle('Add to favorites'), 'Enter');
    expect(star).toHaveBeenCalledTimes(1);
    expect(open).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['a catalog row', (fn: () => void) => <CatalogRow entry={entry} selected={false} onClick={fn} />],
    ['a catalog card', (fn: () => void) => <CatalogCard entry={entry} selected={false} onClick={fn} />],
    ['a category chip', (fn: () => void) => <Tag text="Reverb" onClick={fn} />],
  ])('%s', (_, box) => {
    const onClick = vi.fn();
    render(box(onClick));
    const el = screen.getByRole('button');
    expect(el.tabIndex).toBe(0);
    press(el, 'Enter');
    press(el, ' ');
    expect(onClick).toHaveBeenCalledTimes(2);
  });
});
