import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { invoke } from '../bridge';
import type { MachineWithPlugins, Plugin } from '../records';
import { appStore, setCache } from '../store';
import { pageOn } from '../testing/platform';
import SettingsView from './SettingsView';

vi.mock('../bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), convertFileSrc: vi.fn() }));
const invokeMock = vi.mocked(invoke);

function plugin(name: string, vendor: string | null, plugin_type: 'fx' | 'instrument', categories: string[] | null): Plugin {
  return {
    id: 0, machine_id: 0, name, vendor, vendor_url: null, vendor_email: null, version: '1.0', plugin_type,
    categories, bundle_identifier: `com.x.${name}`, is_favorite: false, image_url: null, description: null, formats: [],
  };
}
const studio: MachineWithPlugins = {
  id: 7,
  name: 'Studio',
  model: 'Mac14,13',
  plugins: [plugin('Zeta', 'Acme', 'fx', ['Delay']), plugin('Alpha', null, 'fx', ['Delay']), plugin('Verb', null, 'fx', null)],
};
const laptop: MachineWithPlugins = { id: 9, name: 'Laptop', model: 'MacBookPro18,1', plugins: [plugin('Piano', 'K', 'instrument', null)] };

let writeText: ReturnType<typeof vi.fn>;

function library(machines: MachineWithPlugins[], current: number | null = 7) {
  setCache({ synced_at: 1, machines });
  appStore.currentMachineId = current;
}

describe('SettingsView', () => {
  beforeEach(() => {
    invokeMock.mockReset();
    Object.assign(appStore, { clipboardEnabled: true, clipboardFormat: 'vendor_name' });
    library([studio, laptop]);
    writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it.each([
    ['switching off', () => fireEvent.click(screen.getByRole('switch', { name: 'Auto-copy on open' })), { clipboardEnabled: false, clipboardFormat: null }],
    ['choosing "Plugin name"', () => fireEvent.click(screen.getByRole('button', { name: 'Plugin name' })), { clipboardEnabled: null, clipboardFormat: 'name' }],
  ])('%s saves that one field and keeps the choice when the save is refused', async (_t, act1, args) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    invokeMock.mockRejectedValue('HTTP 503 Service Unavailable');
    render(<SettingsView onAfterDelete={() => {}} />);
    act1();
    expect(invokeMock.mock.calls).toEqual([['save_user_settings', args]]);
    await waitFor(() => expect(error).toHaveBeenCalledWith('[settings] save failed:', 'HTTP 503 Service Unavailable'));
    expect(appStore.clipboardEnabled).toBe(args.clipboardEnabled ?? true);
    expect(appStore.clipboardFormat).toBe(args.clipboardFormat ?? 'vendor_name');
  });

  it('shows "Copy format" only while the copy is on, with the earlier choice', async () => {
    invokeMock.mockResolvedValue({});
    appStore.clipboardFormat = 'name';
    render(<SettingsView onAfterDelete={() => {}} />);
    const pressed = () => screen.getAllByRole('button', { pressed: true }).map((b) => b.textContent);
    expect(pressed()).toEqual(['Plugin name']);
    const toggle = screen.getByRole('switch', { name: 'Auto-copy on open' });
    await act(async () => fireEvent.click(toggle));
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    expect(screen.queryByText('Copy format')).toBeNull();
    await act(async () => fireEvent.click(toggle));
    expect(screen.getByText('Copy format')).toBeTruthy();
    expect(pressed()).toEqual(['Plugin name']);
  });

  it('lists the machines in library order with the crown, model and count', () => {
    library([studio, laptop, { id: 3, name: 'Empty', model: 'unknown', plugins: [] }], 9);
    render(<SettingsView onAfterDelete={() => {}} />);
    const rows = screen.getAllByTestId('machine-row').map((r) => r.textContent);
    expect(rows).toEqual(['StudioMac14,133 plugins', 'LaptopMacBookPro18,11 plugin', 'Emptyunknown0 plugins']);
    expect(screen.getAllByTitle('This machine')).toHaveLength(1);
    expect(screen.getAllByTestId('machine-row')[1].querySelector('[title="This machine"]')).toBeTruthy();
    expect(screen.getByTitle('Delete machine "Laptop"')).toBeTruthy();
  });

  it.each([
    ['darwin', ['Clipboard', 'Machines', 'Permissions (macOS)'], 2],
    ['linux', ['Clipboard', 'Machines'], 0],
  ] as const)('on %s shows the sections %j', (face, sections, settingsButtons) => {
    pageOn(face);
    render(<SettingsView onAfterDelete={() => {}} />);
    expect(screen.getAllByRole('heading', { level: 2 }).map((h) => h.textContent)).toEqual(sections);
    expect(screen.queryAllByRole('button', { name: 'Open in System Settings' })).toHaveLength(settingsButtons);
    expect(screen.queryAllByText(/macOS/).length > 0).toBe(face === 'darwin');
  });

  it('says how to register a machine when the library has none', () => {
    library([]);
    render(<SettingsView onAfterDelete={() => {}} />);
    expect(screen.getByText('No machines found. Run Scan to register this machine.')).toBeTruthy();
  });

  it('copies the effect list grouped by category and shows the check for 1.5 s', async () => {
    vi.useFakeTimers();
    render(<SettingsView onAfterDelete={() => {}} />);
    const [copyStudio, copyLaptop] = screen.getAllByTitle('Copy FX plugin list grouped by categories (for AI)');
    await act(async () => fireEvent.click(copyLaptop));
    expect(writeText).not.toHaveBeenCalled();
    expect(screen.queryByTestId('copied')).toBeNull();
    await act(async () => fireEvent.click(copyStudio));
    expect(writeText.mock.calls).toEqual([['- Delay: Alpha, Zeta (Acme)\n- Other: Verb']]);
    expect(screen.getAllByTestId('copied')).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(1499));
    expect(screen.queryByTestId('copied')).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(screen.queryByTestId('copied')).toBeNull();
  });

  it('logs a failed copy and shows no check', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    writeText.mockRejectedValue(new Error('Document is not focused.'));
    render(<SettingsView onAfterDelete={() => {}} />);
    await act(async () => fireEvent.click(screen.getAllByTitle('Copy FX plugin list grouped by categories (for AI)')[0]));
    expect(error).toHaveBeenCalledWith('[settings] copy failed:', expect.any(Error));
    expect(screen.queryByTestId('copied')).toBeNull();
  });

  it('keeps a refused removal in the dialog, and a confirmed one closes it and synchronises', async () => {
    const onAfterDelete = vi.fn();
    let settle!: { resolve: (v: unknown) => void; reject: (e: unknown) => void };
    invokeMock.mockImplementation(() => new Promise((resolve, reject) => (settle = { resolve, reject })));
    render(<SettingsView onAfterDelete={onAfterDelete} />);
    fireEvent.click(screen.getByTitle('Delete machine "Laptop"'));
    expect(screen.getByText('Delete machine?')).toBeTruthy();
    expect(
      screen.getByText(
        'Machine "Laptop / MacBookPro18,1" and all its installations (1) will be deleted permanently. The global plugin catalog is not affected.',
      ),
    ).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(invokeMock.mock.calls).toEqual([['delete_machine', { machineId: 9 }]]);
    expect(screen.getByRole('button', { name: '…' })).toHaveProperty('disabled', true);
    await act(async () => settle.reject('machine not found'));
    expect(screen.getByText('machine not found')).toBeTruthy();
    expect(onAfterDelete).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(screen.queryByText('machine not found')).toBeNull();
    await act(async () => settle.resolve(null));
    expect(screen.queryByText('Delete machine?')).toBeNull();
    expect(onAfterDelete).toHaveBeenCalledTimes(1);
  });

  it('a held removal keeps the focus and its machine, whatever is asked or synchronised meanwhile', async () => {
    const onAfterDelete = vi.fn();
    let settle!: (v: unknown) => void;
    invokeMock.mockImplementation(() => new Promise((resolve) => (settle = resolve)));
    render(<SettingsView onAfterDelete={onAfterDelete} />);
    fireEvent.click(screen.getByTitle('Delete machine "Laptop"'));
    const confirm = screen.getByRole('button', { name: 'Delete' });
    confirm.focus();
    fireEvent.click(confirm);
    expect(document.activeElement).toBe(screen.getByRole('dialog', { name: 'Delete machine?' }));
    fireEvent.click(screen.getByTitle('Delete machine "Studio"'));
    await act(async () => library([studio]));
    expect(screen.getByText(/^Machine "Laptop \/ MacBookPro18,1" and all its installations \(1\)/)).toBeTruthy();
    await act(async () => settle(null));
    expect(invokeMock.mock.calls).toEqual([['delete_machine', { machineId: 9 }]]);
    expect(screen.queryByText('Delete machine?')).toBeNull();
    expect(onAfterDelete).toHaveBeenCalledTimes(1);
  });

  it('clears the error on cancel and drops the dialog when its machine leaves the library', async () => {
    invokeMock.mockRejectedValue('nope');
    render(<SettingsView onAfterDelete={() => {}} />);
    fireEvent.click(screen.getByTitle('Delete machine "Laptop"'));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Delete' })));
    expect(screen.getByText('nope')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByText('Delete machine?')).toBeNull();
    fireEvent.click(screen.getByTitle('Delete machine "Laptop"'));
    expect(screen.queryByText('nope')).toBeNull();
    await act(async () => library([studio]));
    expect(screen.queryByText('Delete machine?')).toBeNull();
  });
});
