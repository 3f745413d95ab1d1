import { afterEach, describe, expect, it, vi } from 'vitest';
import { useState } from 'react';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import BulkActionBar from './BulkActionBar';
import BulkDeleteProgressModal from './BulkDeleteProgressModal';
import PluginList from '../library/PluginList';
import ConfirmDialog from '../widgets/ConfirmDialog';
import type { ViewMode } from '../records';
import { plugin } from '../testing/plugins';
import { withLayout } from '../testing/layout';
import { listen } from '../bridge';

vi.mock('../bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), convertFileSrc: vi.fn() }));

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

describe('BulkActionBar', () => {
  it('shows nothing without a selection', () => {
    const { container } = render(<BulkActionBar count={0} onHide={vi.fn()} onDelete={vi.fn()} onCancel={vi.fn()} disabled={false} />);
    expect(container.innerHTML).toBe('');
  });

  it.each([
    [false, 1],
    [true, 0],
  ])('disabled %s: each button calls its action %i times', (disabled, calls) => {
    const [onHide, onDelete, onCancel] = [vi.fn(), vi.fn(), vi.fn()];
    render(<BulkActionBar count={3} onHide={onHide} onDelete={onDelete} onCancel={onCancel} disabled={disabled} />);
    expect(screen.getByRole('toolbar').textContent).toContain('3 selected');
    fireEvent.click(screen.getByRole('button', { name: 'Hide' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    fireEvent.click(screen.getByTitle('Clear selection'));
    for (const f of [onHide, onDelete, onCancel]) expect(f).toHaveBeenCalledTimes(calls);
  });
});

describe('BulkDeleteProgressModal', () => {
  function withEvents() {
    let handler: ((p: unknown) => void) | null = null;
    const unlisten = vi.fn();
    vi.mocked(listen).mockImplementation(async (event, h) => {
      expect(event).toBe('bulk_delete_progress');
      handler = h as (p: unknown) => void;
      return unlisten;
    });
    return { emit: (p: unknown) => act(() => handler!(p)), unlisten };
  }
  const title = () => screen.queryByRole('heading')?.textContent ?? null;
  const fill = () => (screen.getByTestId('progress-fill') as HTMLElement).style.width;
  const counter = () => screen.queryByTestId('bulk-counter')?.textContent ?? null;
  const line = () => screen.getByTestId('bulk-line').textContent;

  it('before its first event shows the batch move with a full bar', () => {
    withEvents();
    render(<BulkDeleteProgressModal totalCount={3} />);
    expect([title(), line(), fill(), counter()]).toEqual([
      'Moving to Trash…',
      'Moving plugin files to the Trash in a single batch…',
      '100%',
      null,
    ]);
  });

  it.each<[string, object, (string | null)[]]>([
    ['trashed', { status: 'trashed', current: 0, total: 3, current_name: null }, ['Removing from server…', 'Files removed, cleaning up records on the server…', '100%', null]],
    ['uninstalling with a name', { status: 'uninstalling', current: 2, total: 3, current_name: '<i>Echo</i>' }, ['Removing from server…', 'Now: <i>Echo</i>', '67%', '2 / 3']],
    ['uninstalling without a name', { status: 'uninstalling', current: 1, total: 3, current_name: null }, ['Removing from server…', '', '33%', '1 / 3']],
    ['done', { status: 'done', current: 3, total: 3, current_name: null }, ['Done', 'All plugins processed', '100%', '3 / 3']],
    ['an unknown status', { status: 'odd', current: 1, total: 4, current_name: 'x' }, [null, '', '25%', '1 / 4']],
    ['a total of 0', { status: 'uninstalling', current: 0, total: 0, current_name: null }, ['Removing from server…', '', '0%', null]],
  ])('follows the event: %s', async (_, payload, expected) => {
    const events = withEvents();
    render(<BulkDeleteProgressModal totalCount={3} />);
    await act(async () => {});
    events.emit(payload);
    expect([title(), line(), fill(), counter()]).toEqual(expected);
  });

  it('stops listening when it goes', async () => {
    const events = withEvents();
    const { unmount } = render(<BulkDeleteProgressModal totalCount={1} />);
    await act(async () => {});
    unmount();
    expect(events.unlisten).toHaveBeenCalledTimes(1);
  });
});

describe('the focus when the bar goes with it', () => {
  withLayout(1200, 800);
  const NAMES = ['Alpha', 'Bravo', 'Charlie', 'Delta', 'Echo'];
  const id = (name: string) => `com.test.${name}`;

  // The library's list under the bar: Hide and a finished removal take the selected rows off
  // the list, the removal after its confirmation and while its progress shows.
  function Library({ viewMode, finish }: { viewMode: ViewMode; finish: { current: () => void } }) {
    const [list, setList] = useState(() => NAMES.map((name) => plugin({ name, bundle_identifier: id(name) })));
    const [selected, setSelected] = useState<string[]>([]);
    const [removal, setRemoval] = useState<'none' | 'confirm' | 'progress'>('none');
    const drop = () => {
      setList((l) => l.filter((p) => !selected.includes(p.bundle_identifier!)));
      setSelected([]);
      setRemoval('none');
    };
    finish.current = drop;
    const toggle = (p: { bundle_identifier: string | null }) =>
      setSelected((s) => (s.includes(p.bundle_identifier!) ? s.filter((x) => x !== p.bundle_identifier) : [...s, p.bundle_identifier!]));
    return (
      <>
        <main>
          <input aria-label="Search" />
          <PluginList plugins={list} showType viewMode={viewMode} onPluginClick={() => {}} selectedBundleIds={selected} onToggleSelect={toggle} />
        </main>
        <BulkActionBar count={selected.length} onHide={drop} onDelete={() => setRemoval('confirm')} onCancel={() => setSelected([])} disabled={false} />
        {removal === 'confirm' && <ConfirmDialog title="Delete?" message="" confirmText="Delete" onConfirm={() => setRemoval('progress')} onCancel={() => setRemoval('none')} />}
        {removal === 'progress' && <BulkDeleteProgressModal totalCount={selected.length} />}
      </>
    );
  }

  const rowOf = (name: string) => screen.getAllByTestId(/^plugin-(row|card)$/).find((r) => within(r).queryByText(name, { exact: true }))!;

  const where = () => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'the body';
    const row = el.closest('[data-row]');
    const label = el.getAttribute('aria-label') ?? el.getAttribute('title') ?? el.textContent?.trim();
    const name = row?.querySelector('[data-testid="plugin-name"]')?.textContent;
    return row === el ? `row ${name}` : row ? `${label} in ${name}` : label;
  };

  /** A press on a focused button, as Enter or Space on it gives. */
  const press = async (button: HTMLElement) => {
    button.focus();
    fireEvent.click(button);
    await act(async () => {});
  };

  async function shown(viewMode: ViewMode, selection: string[]) {
    vi.mocked(listen).mockResolvedValue(() => {});
    const finish = { current: () => {} };
    render(<Library viewMode={viewMode} finish={finish} />);
    for (const name of selection) await press(within(rowOf(name)).getByTitle('Select'));
    return finish;
  }

  const bar = () => within(screen.getByRole('toolbar', { name: 'Bulk actions' }));
  const names = () => screen.queryAllByTestId('plugin-name').map((n) => n.textContent);

  it.each<[string, ViewMode, string[], string]>([
    ['rows inside the list', 'list', ['Delta', 'Bravo'], 'row Charlie'],
    ['the last rows', 'list', ['Echo', 'Delta'], 'row Charlie'],
    ['cards, flowing into lines drawn anew', 'cards', ['Alpha', 'Charlie'], 'row Bravo'],
    ["every row (none stands there: the view's first control)", 'list', NAMES, 'Search'],
  ])('Hide of %s gives the focus to the row standing where the first of them stood', async (_, viewMode, selection, focus) => {
    await shown(viewMode, selection);
    await press(bar().getByRole('button', { name: 'Hide' }));
    expect(names()).toEqual(NAMES.filter((n) => !selection.includes(n)));
    expect(screen.queryByRole('toolbar')).toBeNull();
    expect(where()).toBe(focus);
  });

  it('Clear selection gives the focus to the first row of the selection', async () => {
    await shown('list', ['Delta', 'Bravo']);
    await press(bar().getByRole('button', { name: 'Clear selection' }));
    expect(screen.queryByRole('toolbar')).toBeNull();
    expect(where()).toBe('row Bravo');
  });

  it('a removal: the confirmation cancelled gives the focus back to Delete; once the removal has gone through, to the row in the place of the first one removed', async () => {
    const finish = await shown('list', ['Charlie', 'Bravo']);
    const remove = async () => {
      await press(bar().getByRole('button', { name: 'Delete' }));
      expect(where()).toBe('Delete?');
    };
    await remove();
    await press(screen.getByRole('button', { name: 'Cancel' }));
    expect(where()).toBe('Delete');
    await remove();
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Delete' }));
    expect(screen.getByTestId('BulkDeleteProgressModal')).toBeTruthy();
    act(() => finish.current());
    await act(async () => {});
    expect(names()).toEqual(['Alpha', 'Delta', 'Echo']);
    expect(where()).toBe('row Delta');
  });
});
