import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import ConfirmDialog from './ConfirmDialog';
import LoadingOverlay from './LoadingOverlay';
import Spinner from './Spinner';

afterEach(cleanup);

function dialog(props: Partial<Parameters<typeof ConfirmDialog>[0]> = {}) {
  const onConfirm = vi.fn();
  const onCancel = vi.fn();
  render(<ConfirmDialog title="Delete machine?" message="Gone for good." onConfirm={onConfirm} onCancel={onCancel} {...props} />);
  return { onConfirm, onCancel };
}

describe('ConfirmDialog', () => {
  it.each([
    // [props, action, confirmed, cancelled]
    [{}, 'Escape', 0, 1],
    [{}, 'Enter', 1, 0],
    [{}, 'backdrop', 0, 1],
    [{}, 'close', 0, 1],
    [{ busy: true }, 'Escape', 0, 0],
    [{ busy: true }, 'Enter', 0, 0],
    [{ busy: true }, 'backdrop', 0, 0],
    [{ busy: true }, 'close', 0, 0],
    [{ acknowledgement: 'I understand' }, 'Enter', 0, 0],
    [{ acknowledgement: 'I understand' }, 'tick+Enter', 1, 0],
  ] as const)('%j with %s', (props, action, confirmed, cancelled) => {
    const { onConfirm, onCancel } = dialog(props);
    if (action === 'tick+Enter') fireEvent.click(screen.getByText('I understand'));
    if (action.endsWith('Escape') || action.endsWith('Enter')) fireEvent.keyDown(window, { key: action.split('+').pop() });
    if (action === 'backdrop') fireEvent.click(screen.getByTestId('confirm-dialog'));
    if (action === 'close') fireEvent.click(screen.getByLabelText('Close'));
    expect([onConfirm.mock.calls.length, onCancel.mock.calls.length]).toEqual([confirmed, cancelled]);
  });

  it('shows its texts, the error, and "…" on a disabled confirm while busy', () => {
    dialog({ error: 'HTTP 500 Internal Server Error', confirmText: 'Delete', busy: true, danger: true });
    expect(screen.getByRole('dialog', { name: 'Delete machine?' }).textContent).toContain('Gone for good.');
    expect(screen.getByRole('alert').textContent).toBe('HTTP 500 Internal Server Error');
    expect(screen.getByRole('button', { name: '…' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: 'Cancel' })).toHaveProperty('disabled', true);
  });

  it('a click inside the card does not cancel, and an empty cancel text hides the button', () => {
    const { onCancel } = dialog({ cancelText: '' });
    fireEvent.click(screen.getByText('Gone for good.'));
    expect(onCancel).not.toHaveBeenCalled();
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Confirm' })).toBeTruthy();
  });
});

describe('Spinner and LoadingOverlay', () => {
  it.each([
    [16, '2px'],
    [20, '3px'],
    [40, '5px'],
    [8, '2px'],
  ])('a %i px ring is %s wide', (size, width) => {
    render(<Spinner size={size} />);
    expect(screen.getByRole('progressbar').style.borderWidth).toBe(width);
  });

  it.each([
    [true, 'loading-screen', '300'],
    [false, 'loading-overlay', '150'],
  ])('full screen %s lies at level %s', (fullScreen, testId, level) => {
    render(<LoadingOverlay fullScreen={fullScreen} message="Syncing with database…" subtitle="Fetching all machines and plugins" />);
    const layer = screen.getByTestId(testId);
    expect(layer.style.zIndex).toBe(level);
    expect(layer.textContent).toBe('Syncing with database…Fetching all machines and plugins');
  });

  it('says "Loading…" by default', () => {
    render(<LoadingOverlay />);
    expect(screen.getByTestId('loading-overlay').textContent).toBe('Loading…');
  });
});
