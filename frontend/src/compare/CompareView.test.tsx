import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { invoke, listen } from '../bridge';
import type { CacheData, MachineWithPlugins, OnlineMachine, Plugin } from '../records';
import { appStore, setCache } from '../store';
import { READABLE_LENGTH } from '../readable';
import { withLayout } from '../testing/layout';
import { pageOn } from '../testing/platform';
import CompareView, { PRESENCE_POLL_MS } from './CompareView';

vi.mock('../bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), convertFileSrc: vi.fn() }));
const invokeMock = vi.mocked(invoke);
withLayout(1200, 800);


function plugin(name: string, version: string | null, plugin_type: 'fx' | 'instrument' = 'fx', bundle: string | null = `com.acme.${name}`): Plugin {
  return {
    id: 0, machine_id: 0, name, vendor: null, vendor_url: null, vendor_email: null, version, plugin_type,
    categories: null, bundle_identifier: bundle, is_favorite: false, image_url: null, description: null, formats: [],
  };
}
const machine = (id: number, name: string, plugins: Plugin[]): MachineWithPlugins => ({ id, name, model: `Model ${id}`, plugins });
const peer = (machine_id: number, machine_name: string, platform = 'darwin'): OnlineMachine => ({
  machine_id, machine_name, model: '', platform, ip: `10.0.0.${machine_id}`, port: 17847, version: '0.1.0',
});

// This computer (1) "Home", peers "Studio" (2, online macOS) and "Attic" (3, offline).
const home = machine(1, 'Home', [
  plugin('Pro-Q', '3.1'),
  plugin('Comp', '1.0'),
  plugin('Echo', '2.0'),
  plugin('Piano', '1.0', 'instrument'),
  plugin('Waves H-Delay', '1.0', 'fx', 'com.WavesAudio.H-Delay'),
]);
const studio = machine(2, 'Studio', [
  plugin('Pro-Q', '3.2'),
  plugin('Comp', '1.0.0'),
  plugin('Echo', '1.0'),
  plugin('Verb', null),
  plugin('Tape', '1.0', 'fx', null),
  plugin('Piano', '1.0', 'instrument'),
  plugin('Waves H-Delay', '1.0', 'fx', 'com.WavesAudio.H-Delay'),
]);
const attic = machine(3, 'Attic', [
  plugin('Pro-Q', '3.1'),
  plugin('Comp', '1.0'),
  plugin('Echo', '2.0'),
  plugin('Verb', '1.0'),
  plugin('Tape', '1.0', 'fx', null),
  plugin('Piano', '1.0', 'instrument'),
  plugin('Waves H-Delay', '1.0', 'fx', 'com.WavesAudio.H-Delay'),
]);

type Handler = (args: Record<string, unknown>) => Promise<unknown>;
let handlers: Record<string, Handler>;
let progressListeners: Set<(p: unknown) => void>;

function setLibrary(machines: MachineWithPlugins[], current: number | null = 1) {
  setCache({ synced_at: 1, machines } as CacheData);
  appStore.currentMachineId = current;
}

async function open() {
  const view = render(<CompareView />);
  await act(async () => {});
  return view;
}

const calls = (cmd: string) => invokeMock.mock.calls.filter((c) => c[0] === cmd);
const cells = (row: HTMLElement) => [...row.querySelectorAll('td')];
const rowTexts = () => screen.queryAllByTestId('compare-row').map((r) => cells(r).map((c) => c.textContent));
/** The pull buttons' tooltips, in table order. */
const pullTitles = () => [...document.querySelectorAll('td button[title]')].map((b) => b.getAttribute('title'));
const emitProgress = (stage: string, bytes_done = 0, bytes_total = 0) =>
  act(() => progressListeners.forEach((h) => h({ stage, current_step: '', bytes_done, bytes_total })));

describe('CompareView', () => {
  beforeEach(() => {
    pageOn('darwin');
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    setLibrary([home, studio, attic]);
    appStore.hiddenBundleIds = [];
    appStore.onlineMachines = [];
    handlers = {
      check_inbound_reachable: async () => ({ reachable: true, lan_ip: '192.168.1.5', reason: null }),
      presence_list: async () => [peer(2, 'Studio')],
    };
    invokeMock.mockReset();
    invokeMock.mockImplementation(((cmd: string, args: Record<string, unknown> = {}) =>
      handlers[cmd] ? handlers[cmd](args) : Promise.reject(`Command ${cmd} not found`)) as never);
    progressListeners = new Set();
    vi.mocked(listen).mockImplementation(async (_e, h) => {
      progressListeners.add(h as never);
      return () => progressListeners.delete(h as never);
    });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it.each([
    [[], 'are no machines'],
    [[home], 'is only one machine'],
  ])('says "Not enough data" with %# machines and still checks reachability and presence', async (machines, piece) => {
    setLibrary(machines);
    await open();
    expect(screen.getByText('Not enough data')).toBeTruthy();
    expect(screen.getByText(`Compare reviews plugins across machines. Currently there ${piece} in the database.`)).toBeTruthy();
    expect(calls('check_inbound_reachable')).toHaveLength(1);
    expect(calls('presence_list')).toHaveLength(1);
  });

  it('lists the differing plug-ins with counts, cells, badges and the pull buttons of this computer', async () => {
    await open();
    expect(screen.getByText('All (5)')).toBeTruthy();
    expect(screen.getByText('Missing (2)')).toBeTruthy();
    expect(screen.getByText('Version mismatch (3)')).toBeTruthy();
    expect(screen.getAllByTestId('machine-header').map((h) => h.textContent)).toEqual([
      'HomeModel 1',
      'AtticModel 3',
      'StudioModel 2',
    ]);
    expect(rowTexts()).toEqual([
      ['Comp', '1.0Pull', '1.0', '1.0.0', 'Version'],
      ['Echo', '2.0Pull', '2.0', '1.0', 'Version'],
      ['Pro-Q', '3.1Pull', '3.1', '3.2', 'Version'],
      ['Tape', '—', '1.0', '1.0', 'Missing'],
      ['Verb', '—Pull', '1.0', '?', 'Missing'],
    ]);
    expect(pullTitles()).toEqual([
      'Reinstall from Studio',
      'Downgrade to 1.0 from Studio',
      'Update from Studio (3.2)',
      'Pull from Studio',
    ]);
    const echo = screen.getAllByTestId('compare-row')[1];
    const [, here, atticCell] = cells(echo);
    expect(getComputedStyle(here.firstChild as HTMLElement).color).toBe('rgb(245, 158, 11)');
    expect(getComputedStyle(atticCell.firstChild as HTMLElement).color).toBe('rgb(245, 158, 11)');
    const tape = screen.getAllByTestId('compare-row')[3];
    expect(getComputedStyle(cells(tape)[2].firstChild as HTMLElement).color).toBe('var(--text)');
  });

  it('shows dots, tooltips, crown and platform icons in the machine headers', async () => {
    handlers.presence_list = async () => [peer(2, 'Studio', 'win32'), peer(3, 'Attic', '')];
    await open();
    const [homeH, atticH, studioH] = screen.getAllByTestId('machine-header');
    const dot = (h: HTMLElement) => h.querySelector('[data-online]')!;
    expect([homeH, atticH, studioH].map((h) => [dot(h).getAttribute('title'), dot(h).getAttribute('data-online')])).toEqual([
      ['This machine (online)', 'true'],
      ['Online', 'true'],
      ['Online (win32)', 'true'],
    ]);
    expect(within(homeH).getByTitle('This machine')).toBeTruthy();
    expect(within(studioH).getByTitle('Platform: win32').querySelector('[data-platform="windows"]')).toBeTruthy();
    expect(within(atticH).queryByTitle(/Platform/)).toBeNull();
    // Win32 and empty-platform peers are no sources for a macOS page.
    expect(pullTitles()).toEqual([]);
  });

  it.each([
    ['darwin', 'apple', 'Online (darwin)'],
    ['linux', 'penguin', 'Online (linux)'],
  ])('marks a %s peer with its logo', async (platform, logo, tip) => {
    handlers.presence_list = async () => [peer(2, 'Studio', platform)];
    await open();
    const studioH = screen.getAllByTestId('machine-header')[2];
    expect(studioH.querySelector('[data-online]')!.getAttribute('title')).toBe(tip);
    expect(studioH.querySelector(`[data-platform="${logo}"]`)).toBeTruthy();
    expect(screen.getAllByTestId('machine-header')[1].querySelector('[data-online]')!.getAttribute('title')).toBe(
      'Offline — start Varnoth on this machine',
    );
  });

  it('takes pull sources of its own platform: a Linux page pulls from Linux peers only', async () => {
    pageOn('linux');
    handlers.presence_list = async () => [peer(2, 'Studio', 'darwin'), peer(3, 'Attic', 'linux')];
    await open();
    expect(pullTitles()).toEqual([
      'Reinstall from Attic',
      'Reinstall from Attic',
      'Reinstall from Attic',
      'Pull from Attic',
    ]);
    // Its confirmation names Linux's install folders.
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Pull from Attic' })));
    const dialog = screen.getByRole('dialog', { name: 'Pull Verb from Attic?' });
    expect(dialog.textContent).toContain(
      'Files will be downloaded and installed to /usr/local/lib/vst3, /usr/local/lib/clap and /usr/local/lib/vst. Admin password will be requested.',
    );
    expect(dialog.textContent).not.toContain('/Library/');
  });

  it('filters, switches type and searches, focusing the search each time', async () => {
    await open();
    const searchBox = screen.getByPlaceholderText('Search…');
    expect(document.activeElement).toBe(searchBox);
    fireEvent.change(searchBox, { target: { value: '  PRO ' } });
    expect(rowTexts().map((r) => r[0])).toEqual(['Pro-Q']);
    expect(screen.getByText('All (5)')).toBeTruthy();
    fireEvent.change(searchBox, { target: { value: 'zzz' } });
    expect(screen.getByText('Nothing matches the filter.')).toBeTruthy();
    fireEvent.change(searchBox, { target: { value: '' } });

    fireEvent.click(screen.getByText('Missing (2)'));
    expect(rowTexts().map((r) => r[0])).toEqual(['Tape', 'Verb']);
    expect(document.activeElement).toBe(searchBox);
    fireEvent.click(screen.getByText('Version mismatch (3)'));
    expect(rowTexts().map((r) => r[0])).toEqual(['Comp', 'Echo', 'Pro-Q']);

    searchBox.blur();
    fireEvent.click(screen.getByRole('tab', { name: 'Instruments' }));
    expect(document.activeElement).toBe(searchBox);
    expect(screen.getByText('All instruments are in sync across machines.')).toBeTruthy();
    expect(screen.getByText('All (0)')).toBeTruthy();
  });

  it('draws only the rows near the view for 10,000 plug-ins a machine, and scrolls to the last', async () => {
    const many = (prefix: string) =>
      Array.from({ length: 10000 }, (_, i) => plugin(`${prefix} ${String(i).padStart(5, '0')}`, '1.0'));
    setLibrary([machine(1, 'Home', many('Here')), machine(2, 'Studio', many('There'))]);
    await open();
    expect(screen.getByText('All (20000)')).toBeTruthy();
    const first = screen.getAllByTestId('compare-row');
    expect(first.length).toBeGreaterThan(10);
    expect(first.length).toBeLessThan(60);
    expect(cells(first[0])[0].textContent).toBe('Here 00000');

    const area = document.querySelector('.compare-scroll') as HTMLElement;
    await act(async () => {
      area.scrollTop = 20000 * 38;
      fireEvent.scroll(area);
    });
    const last = screen.getAllByTestId('compare-row');
    expect(last.length).toBeLessThan(60);
    expect(cells(last[last.length - 1])[0].textContent).toBe('There 09999');
  });

  it('cuts a long name with an ellipsis, the whole name in its tooltip, in a column of its own width', async () => {
    const long = 'Very Long Name '.repeat(700);
    setLibrary([machine(1, 'Home', [plugin(long, '1.0')]), machine(2, 'Studio', [])]);
    await open();
    const [name] = cells(screen.getByTestId('compare-row'));
    expect(name.getAttribute('title')).toBe(long);
    const look = getComputedStyle(name);
    expect([look.overflow, look.textOverflow, look.whiteSpace]).toEqual(['hidden', 'ellipsis', 'nowrap']);
    // The widths come from the columns (the stylesheet's widths of their classes), not from what
    // the rows hold.
    expect(getComputedStyle(name.closest('table')!).tableLayout).toBe('fixed');
    const columns = [...document.querySelectorAll('col')].map((c) => c.className);
    expect(columns.slice(1)).toEqual(['compare-machine-col', 'compare-machine-col', 'compare-status-col']);
  });

  it('leaves hidden plug-ins out and says when all plug-ins are in sync', async () => {
    appStore.hiddenBundleIds = ['com.acme.Verb'];
    setLibrary([machine(1, 'Home', [plugin('Verb', '1'), plugin('Comp', '1')]), machine(2, 'Studio', [plugin('Comp', '1'), plugin('Verb', '2')])]);
    await open();
    expect(screen.getByText('All plugins are in sync across machines.')).toBeTruthy();
  });

  it.each([
    [{ reachable: false, lan_ip: '192.168.1.5', reason: 'x' }, 'Your LAN IP 192.168.1.5:17847 doesn\'t accept incoming connections — usually the macOS Firewall blocks Varnoth. Pull from this machine still works, but other machines won\'t be able to pull from you until you allow it.'],
    [{ reachable: false, lan_ip: null, reason: 'x' }, "Couldn't determine your LAN IP — check that you're connected to a network."],
    [{ reachable: true, lan_ip: '192.168.1.5', reason: null }, null],
    ['rejected', null],
  ])('reachability %j on macOS', async (answer, text) => {
    pageOn('darwin');
    handlers.check_inbound_reachable = answer === 'rejected' ? () => Promise.reject('Command check_inbound_reachable not found') : async () => answer;
    handlers.open_external = () => Promise.reject('not allowed');
    await open();
    if (text === null) {
      expect(screen.queryByText("Other machines can't reach this one.")).toBeNull();
      return;
    }
    expect(screen.getByText("Other machines can't reach this one.")).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Open Firewall Settings' })));
    expect(calls('open_external')).toEqual([
      ['open_external', { target: 'x-apple.systempreferences:com.apple.preference.security?Firewall' }],
    ]);
  });

  it("keeps the banner on Linux in Linux's words, without the firewall button", async () => {
    pageOn('linux');
    handlers.check_inbound_reachable = async () => ({ reachable: false, lan_ip: '192.168.1.5', reason: 'x' });
    await open();
    const banner = screen.getByRole('status');
    expect(banner.textContent).toBe(
      "Other machines can't reach this one. Your LAN IP 192.168.1.5:17847 doesn't accept incoming connections — usually a firewall on this computer blocks Varnoth. Pull from this machine still works, but other machines won't be able to pull from you until you allow it.",
    );
    expect(within(banner).queryByRole('button')).toBeNull();
    expect(calls('open_external')).toEqual([]);
  });

  it('polls presence every 30 seconds only while open, keeping the list when a poll is refused', async () => {
    vi.useFakeTimers();
    const answers: (() => Promise<unknown>)[] = [
      async () => [peer(2, 'Studio')],
      () => Promise.reject('Command presence_list not found'),
      async () => [peer(3, 'Attic')],
    ];
    handlers.presence_list = () => answers.shift()!();
    const view = render(<CompareView />);
    await act(async () => {});
    expect(appStore.onlineMachines.map((m) => m.machine_id)).toEqual([2]);
    await act(async () => vi.advanceTimersByTime(PRESENCE_POLL_MS - 1));
    expect(calls('presence_list')).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(calls('presence_list')).toHaveLength(2);
    expect(appStore.onlineMachines.map((m) => m.machine_id)).toEqual([2]);
    await act(async () => vi.advanceTimersByTime(PRESENCE_POLL_MS));
    expect(appStore.onlineMachines.map((m) => m.machine_id)).toEqual([3]);
    view.unmount();
    await act(async () => vi.advanceTimersByTime(5 * PRESENCE_POLL_MS));
    expect(calls('presence_list')).toHaveLength(3);
    expect(calls('check_inbound_reachable')).toHaveLength(1);
  });

  it.each([
    ['Pull from Studio', 'Pull Verb from Studio?', 'Pull', false],
    ['Update from Studio (3.2)', 'Update Pro-Q from Studio?', 'Update', false],
    ['Reinstall from Studio', 'Reinstall Comp from Studio?', 'Reinstall', false],
    ['Downgrade to 1.0 from Studio', 'Downgrade Echo?', 'Downgrade', true],
  ])('%s asks first: %j', async (button, title, confirm, needsAck) => {
    await open();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: button })));
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByRole('dialog', { name: title }).textContent).toContain(
      'Files will be downloaded and installed to /Library/Audio/Plug-Ins/. Admin password will be requested.',
    );
    const confirmButton = screen.getByRole('button', { name: confirm }) as HTMLButtonElement;
    expect(confirmButton.disabled).toBe(needsAck);
    if (needsAck) {
      fireEvent.click(screen.getByText('I want to replace 2.0 with the older 1.0 on purpose.'));
      expect(confirmButton.disabled).toBe(false);
    }
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' })));
    expect(screen.queryByText(title)).toBeNull();
    expect(calls('pull_plugin')).toHaveLength(0);
  });

  it('pulls with progress, finalizes and shows the new library; no pull button while active', async () => {
    let answerPull!: (v: unknown) => void;
    let answerRegister!: (v: unknown) => void;
    handlers.pull_plugin = () => new Promise((resolve) => (answerPull = resolve));
    handlers.register_pulled_plugin = () => new Promise((resolve) => (answerRegister = resolve));
    await open();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Pull from Studio' })));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Pull' })));
    expect(calls('pull_plugin')).toEqual([['pull_plugin', { targetIp: '10.0.0.2', targetPort: 17847, bundleIdentifier: 'com.acme.Verb' }]]);
    expect(screen.getByText('Connecting to source machine…')).toBeTruthy();
    expect(screen.getByText('Verb ← Studio')).toBeTruthy();
    expect(pullTitles()).toEqual([]);
    emitProgress('downloading', 524288, 1048576);
    expect(screen.getByText('512.0 KB / 1.0 MB (50%)')).toBeTruthy();

    await act(async () =>
      answerPull({ kind: 'success', bundle_identifier: 'com.acme.Verb', installed_formats: ['VST3'], install_paths: ['/p/Verb.vst3'] }),
    );
    expect(screen.getByText('Finalizing — updating catalog…')).toBeTruthy();
    expect(progressListeners.size).toBe(0);
    const pulled = { synced_at: 2, machines: [machine(1, 'Home', [...home.plugins, plugin('Verb', '1.0')]), studio, attic] };
    await act(async () => answerRegister(pulled));
    expect(screen.queryByRole('dialog', { name: 'Pull progress' })).toBeNull();
    expect(rowTexts().map((r) => r[0])).toEqual(['Comp', 'Echo', 'Pro-Q', 'Tape', 'Verb']);
    expect(rowTexts()[4]).toEqual(['Verb', '1.0Pull', '1.0', '?', 'Version']);
    expect(appStore.cache).toEqual(pulled);
  });

  it('offers a retry after a failed installation; a retry starts at "connecting"; a refused retry only closes', async () => {
    handlers.pull_plugin = async () => ({
      kind: 'recoverable_install_error',
      staging_path: '/tmp/varnoth-pull-7',
      bundle_identifier: 'com.acme.Verb',
      message: 'Пароль администратора не введён',
    });
    let refuseRetry!: (e: unknown) => void;
    handlers.pull_retry_install = () => new Promise((_r, reject) => (refuseRetry = reject));
    await open();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Pull from Studio' })));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Pull' })));
    expect(screen.getByText('Install failed')).toBeTruthy();
    expect(screen.getByText('Пароль администратора не введён')).toBeTruthy();

    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Retry install' })));
    expect(calls('pull_retry_install')).toEqual([
      ['pull_retry_install', { stagingPath: '/tmp/varnoth-pull-7', bundleIdentifier: 'com.acme.Verb' }],
    ]);
    expect(screen.getByText('Connecting to source machine…')).toBeTruthy();
    emitProgress('installing');
    expect(screen.getByText('Waiting for admin password…')).toBeTruthy();

    await act(async () => refuseRetry('staging folder is not ours'));
    expect(screen.getByText('Pull failed')).toBeTruthy();
    expect(screen.getByText('staging folder is not ours')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
    const closeButtons = screen.getAllByRole('button', { name: 'Close' });
    // The cross and the one action button, which reads "Close".
    expect(closeButtons.map((b) => b.textContent)).toContain('Close');
    await act(async () => fireEvent.click(closeButtons.find((b) => b.textContent === 'Close')!));
    expect(screen.queryByText('Pull failed')).toBeNull();
  });

  it('shows an error of megabytes from the back end as its readable beginning', async () => {
    handlers.pull_plugin = () => Promise.reject('Ошибка скачивания: ' + 'z'.repeat(10 * 1024 * 1024));
    await open();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Pull from Studio' })));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Pull' })));
    const shown = screen.getByText(/^Ошибка скачивания: z+…$/);
    expect(shown.textContent).toHaveLength(READABLE_LENGTH);
  });

  it('cancelling "Install failed" only closes it', async () => {
    handlers.pull_plugin = async () => ({ kind: 'recoverable_install_error', staging_path: '/tmp/s', bundle_identifier: 'com.acme.Verb', message: 'm' });
    await open();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Pull from Studio' })));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Pull' })));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' })));
    expect(screen.queryByText('Install failed')).toBeNull();
    expect(calls('pull_retry_install')).toHaveLength(0);
  });
});
