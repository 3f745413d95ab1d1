import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import Field, { linkTarget } from './Field';
import { invoke } from '../bridge';

vi.mock('../bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), convertFileSrc: vi.fn() }));

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

describe('Field links', () => {
  it.each([
    ['acme.com', 'https://acme.com'],
    ['www.acme.com/path?q=1', 'https://www.acme.com/path?q=1'],
    ['http://acme.com', 'http://acme.com'],
    ['HTTPS://Acme.com/x', 'HTTPS://Acme.com/x'],
    ['ftp://acme.com', null],
    ['javascript://%0Aalert(1)', null],
    ['file:///etc/passwd', null],
    ['x-apple.systempreferences://pane', null],
    ['mailto:me@acme.com', 'https://mailto:me@acme.com'],
  ])('%s opens %s', (value, target) => {
    expect(linkTarget(value)).toBe(target);
  });

  it('opens through open_external with the tooltip, and tells of a failure in the words of the program', async () => {
    vi.mocked(invoke).mockRejectedValue('xdg-open: no method available');
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    render(<Field label="Website" value="acme.com" link monospace />);
    const link = screen.getByTitle('Open in browser: acme.com');
    fireEvent.click(link);
    expect(invoke).toHaveBeenCalledWith('open_external', { target: 'https://acme.com' });
    await waitFor(() =>
      expect(alert).toHaveBeenCalledWith('Could not open https://acme.com: xdg-open: no method available'),
    );
    alert.mockRestore();
  });

  it('never opens another scheme', () => {
    render(<Field label="Website" value="ftp://acme.com" link />);
    fireEvent.click(screen.getByText('ftp://acme.com'));
    expect(invoke).not.toHaveBeenCalled();
  });
});
