import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { invoke } from '../bridge';
import PermissionsList from './PermissionsList';

vi.mock('../bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), convertFileSrc: vi.fn() }));
const invokeMock = vi.mocked(invoke);

describe('PermissionsList', () => {
  afterEach(cleanup);

  it('lists the three permissions and links two of them to their System Settings page', async () => {
    invokeMock.mockResolvedValue(null);
    render(<PermissionsList />);
    for (const title of ['App Management', 'Incoming Network Connections (Firewall)', 'Admin Password (sudo)']) {
      expect(screen.getByText(title)).toBeTruthy();
    }
    expect(screen.getByText('Asked on first app launch after login.')).toBeTruthy();
    const buttons = screen.getAllByRole('button', { name: 'Open in System Settings' });
    expect(buttons).toHaveLength(2);
    buttons.forEach((b) => fireEvent.click(b));
    expect(invokeMock.mock.calls).toEqual([
      ['open_external', { target: 'x-apple.systempreferences:com.apple.preference.security?Privacy_AppManagement' }],
      ['open_external', { target: 'x-apple.systempreferences:com.apple.preference.security?General' }],
    ]);
  });

  it('only logs a refused opening', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    invokeMock.mockRejectedValue('no handler for x-apple.systempreferences');
    render(<PermissionsList />);
    fireEvent.click(screen.getAllByRole('button', { name: 'Open in System Settings' })[0]);
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith('[permissions] open_external failed:', 'no handler for x-apple.systempreferences'),
    );
  });
});
