import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import BulkActionBar from './BulkActionBar';
import BulkDeleteProgressModal from './BulkDeleteProgressModal';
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
