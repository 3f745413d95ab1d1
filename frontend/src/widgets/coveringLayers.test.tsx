import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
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

  it('the overlay holds the focus while it is on top and gives it back; the page opens again when the layers go', () => {
    const view = render(<Page />);
    const logout = screen.getByText('Logout');
    logout.focus();
    view.rerender(<Page overlay />);
    const card = screen.getByRole('dialog', { name: 'Syncing with database…' });
    expect(document.activeElement).toBe(card);
    expect(fireEvent.keyDown(card, { key: 'Tab' })).toBe(false);
    view.rerender(<Page />);
    expect(document.activeElement).toBe(logout);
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
