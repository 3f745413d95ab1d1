import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import PluginDetailPanel, { type PluginDetailPanelProps } from './PluginDetailPanel';
import { invoke } from '../bridge';
import { appStore } from '../store';
import { plugin } from '../testing/plugins';
import type { Plugin } from '../records';
import { pageOn } from '../testing/platform';

vi.mock('../bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), convertFileSrc: (p: string) => `img:${p}` }));

const HERE = 1;
type Handler = (args: Record<string, unknown>) => Promise<unknown>;
let handlers: Record<string, Handler>;

beforeEach(() => {
  handlers = {
    get_plugin_paths: async () => [
      { format: 'VST3', path: '/Library/Audio/Plug-Ins/VST3/Echo.vst3' },
      { format: 'Extra', path: 'loose-file' },
    ],
    user_note_set: async () => null,
  };
  vi.mocked(invoke).mockImplementation(((cmd: string, args: Record<string, unknown>) =>
    handlers[cmd] ? handlers[cmd](args) : Promise.reject(`unexpected ${cmd}`)) as never);
  Object.assign(appStore, {
    currentMachineId: HERE,
    hiddenBundleIds: [],
    pluginNotes: {},
    profile: null,
    clipboardEnabled: false,
    clipboardFormat: 'vendor_name',
  });
});

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
  vi.useRealTimers();
});

const echo = plugin({
  name: 'echo chamber',
  vendor: 'acme audio',
  version: '1.2.0',
  categories: ['Delay', 'Fx'],
  vendor_url: 'acme.example',
  vendor_email: 'MAILTO:help@acme.example',
  bundle_identifier: 'com.acme.echo',
  machine_id: HERE,
});

function props(p: Plugin, extra: Partial<PluginDetailPanelProps> = {}): PluginDetailPanelProps {
  return {
    plugin: p,
    isFavorite: false,
    imageUrl: null,
    description: null,
    onClose: vi.fn(),
    onToggleFavorite: vi.fn(),
    onHide: vi.fn(),
    onUnhide: vi.fn(),
    onImageSet: vi.fn(),
    onDescriptionSet: vi.fn(),
    onDeleted: vi.fn(),
    ...extra,
  };
}

async function open(p: Plugin, extra: Partial<PluginDetailPanelProps> = {}) {
  const view = render(<PluginDetailPanel {...props(p, extra)} />);
  await act(async () => {});
  return view;
}

describe('PluginDetailPanel visibility', () => {
  const waves = (fields: Partial<Plugin>) => plugin({ name: 'W', bundle_identifier: 'com.x.w', machine_id: HERE, ...fields });
  it.each<[string, Plugin, { files: boolean; del: boolean; wavesBox: boolean; eye: boolean; notes: boolean }]>([
    ['this computer', echo, { files: true, del: true, wavesBox: false, eye: true, notes: true }],
    ['another machine, with a bundle identifier', { ...echo, machine_id: 2 }, { files: false, del: false, wavesBox: false, eye: true, notes: true }],
    ['no bundle identifier', { ...echo, bundle_identifier: null }, { files: false, del: false, wavesBox: false, eye: false, notes: false }],
    ['Waves by format, here', waves({ formats: ['Waves'] }), { files: true, del: false, wavesBox: true, eye: true, notes: true }],
    ['Waves by vendor, here', waves({ vendor: 'Waves Audio' }), { files: true, del: false, wavesBox: true, eye: true, notes: true }],
    ['Waves by identifier, here', waves({ bundle_identifier: 'com.WavesAudio.H-Reverb' }), { files: true, del: false, wavesBox: true, eye: true, notes: true }],
    ['Waves on another machine', waves({ vendor: 'Waves Audio', machine_id: 2 }), { files: false, del: false, wavesBox: false, eye: true, notes: true }],
  ])('%s', async (_, p, want) => {
    await open(p);
    expect(screen.queryByText('Files on disk') !== null).toBe(want.files);
    expect(screen.queryByText('Delete plugin from this machine') !== null).toBe(want.del);
    expect(screen.queryByText('Managed by Waves Central') !== null).toBe(want.wavesBox);
    expect(screen.queryByTitle('Hide from library (visible in the Hidden tab, syncs across machines)') !== null).toBe(want.eye);
    expect(screen.queryByText('My Notes') !== null).toBe(want.notes);
    expect(screen.queryByText('Bundle ID') !== null).toBe(want.notes);
    const asked = vi.mocked(invoke).mock.calls.some((c) => c[0] === 'get_plugin_paths');
    expect(asked).toBe(want.files);
  });

  it('shows the fields in order, the email without mailto:, files by their last component', async () => {
    await open(echo);
    expect(screen.getByText('Developer')).toBeTruthy();
    expect(screen.getByText('help@acme.example').tagName).not.toBe('A');
    expect(screen.getByTitle('Open in browser: acme.example')).toBeTruthy();
    const files = screen.getAllByTestId('file-on-disk');
    expect(files.map((f) => f.textContent)).toEqual(['VST3Echo.vst3', 'Extraloose-file']);
    expect(screen.getByTitle('/Library/Audio/Plug-Ins/VST3/Echo.vst3')).toBeTruthy();
    handlers.reveal_in_finder = async () => Promise.reject("xdg-open: no method available for opening '/x'");
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    fireEvent.click(screen.getAllByTitle('Show in Finder')[0]);
    expect(invoke).toHaveBeenCalledWith('reveal_in_finder', { path: '/Library/Audio/Plug-Ins/VST3/Echo.vst3' });
    // The failure is told with the program's own words.
    await waitFor(() =>
      expect(alert).toHaveBeenCalledWith("Could not show the file in Finder: xdg-open: no method available for opening '/x'"),
    );
    alert.mockRestore();
  });

  it('a failed file look-up shows no files section', async () => {
    handlers.get_plugin_paths = async () => Promise.reject('boom');
    await open(echo);
    expect(screen.queryByText('Files on disk')).toBeNull();
  });

  it('a hidden plug-in offers the restore eye, which calls onUnhide', async () => {
    appStore.hiddenBundleIds = ['com.acme.echo'];
    const onUnhide = vi.fn();
    await open(echo, { onUnhide });
    fireEvent.click(screen.getByTitle('Restore to library'));
    expect(onUnhide).toHaveBeenCalledWith(echo);
  });

  it('Open Waves Central falls back to the download page once, and tells only of that failure', async () => {
    const targets: unknown[] = [];
    handlers.open_external = async (a) => {
      targets.push(a.target);
      return Promise.reject('cannot open');
    };
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    await open(plugin({ name: 'W', vendor: 'Waves Audio', bundle_identifier: 'com.x.w', machine_id: HERE }));
    await act(async () => fireEvent.click(screen.getByText('Open Waves Central')));
    expect(targets).toEqual(['/Applications/Waves Central.app', 'https://www.waves.com/downloads/central']);
    await waitFor(() => expect(alert).toHaveBeenCalledTimes(1));
    expect(alert).toHaveBeenCalledWith('Could not open https://www.waves.com/downloads/central: cannot open');
    alert.mockRestore();
  });
});

describe("PluginDetailPanel in each face's words", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['darwin', 'Show in Finder', '⌘V'],
    ['linux', 'Show in file manager', 'Ctrl+V'],
  ] as const)('%s names its file manager and paste keys', async (face, reveal, keys) => {
    pageOn(face);
    appStore.profile = { email: 'a@example.com', role: 'ADMIN' } as never;
    const view = await open(echo);
    expect(screen.getAllByTitle(reveal)).toHaveLength(2);
    expect(screen.getByText(`Click or press ${keys} to paste image`)).toBeTruthy();
    view.rerender(<PluginDetailPanel {...props(echo, { imageUrl: 'http://cloud/catalog-images/a.png' })} />);
    expect(screen.getByTitle(`Replace image (or ${keys})`)).toBeTruthy();
    const shown = document.body.innerHTML;
    if (face === 'linux') for (const word of ['Finder', '⌘', 'macOS']) expect(shown).not.toContain(word);
  });
});

describe("PluginDetailPanel's delete confirmation in each face's words", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['darwin', '.vst3, .component, .vst, .clap, .aaxplugin', []],
    ['linux', '.vst3, .clap, .so', ['.component', '.aaxplugin']],
  ] as const)('%s lists the formats it removes: %s', async (face, formats, absent) => {
    pageOn(face);
    await open(echo);
    fireEvent.click(screen.getByText('Delete plugin from this machine'));
    const message = screen.getByText(/^Files for "echo chamber" in every format/).textContent!;
    expect(message).toContain(` in every format (${formats}) will be moved to the Trash`);
    for (const word of absent) expect(message).not.toContain(word);
  });
});

describe('PluginDetailPanel notes', () => {
  const saves = () => vi.mocked(invoke).mock.calls.filter((c) => c[0] === 'user_note_set').map((c) => c[1]);
  const type = (text: string) => fireEvent.change(screen.getByRole('textbox'), { target: { value: text } });
  const wait = (ms: number) => act(async () => vi.advanceTimersByTime(ms));

  beforeEach(() => vi.useFakeTimers());

  it('saves 600 ms after the last keystroke: a word, then the longer text', async () => {
    await open(echo);
    type('Warm');
    await wait(600);
    type('Warm tape');
    await wait(599);
    expect(saves()).toEqual([{ bundleIdentifier: 'com.acme.echo', notes: 'Warm' }]);
    await wait(1);
    expect(saves()).toEqual([
      { bundleIdentifier: 'com.acme.echo', notes: 'Warm' },
      { bundleIdentifier: 'com.acme.echo', notes: 'Warm tape' },
    ]);
    expect(appStore.pluginNotes['com.acme.echo']).toBe('Warm tape');
  });

  it('sends blanks as null and drops the stored note; keeps text as typed otherwise', async () => {
    appStore.pluginNotes = { 'com.acme.echo': 'old' };
    await open(echo);
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe('old');
    type('  \n ');
    await wait(600);
    expect(saves()).toEqual([{ bundleIdentifier: 'com.acme.echo', notes: null }]);
    expect('com.acme.echo' in appStore.pluginNotes).toBe(false);
    type('  spaced  ');
    await wait(600);
    expect(saves()[1] as unknown).toEqual({ bundleIdentifier: 'com.acme.echo', notes: '  spaced  ' });
  });

  it('a switch to another plug-in with a save pending saves for the first one', async () => {
    const other = plugin({ name: 'Other', bundle_identifier: 'com.acme.other', machine_id: HERE });
    appStore.pluginNotes = { 'com.acme.other': 'other note' };
    const view = await open(echo);
    type('for echo');
    view.rerender(<PluginDetailPanel {...props(other)} />);
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe('other note');
    await wait(600);
    expect(saves()).toEqual([{ bundleIdentifier: 'com.acme.echo', notes: 'for echo' }]);
  });

  it('closing the panel does not cancel the pending save', async () => {
    const view = await open(echo);
    type('keep me');
    view.unmount();
    await wait(600);
    expect(saves()).toEqual([{ bundleIdentifier: 'com.acme.echo', notes: 'keep me' }]);
  });

  it('typing on during a save keeps the newer text, which the next save stores', async () => {
    let finish: () => void = () => {};
    handlers.user_note_set = () => new Promise((resolve) => (finish = () => resolve(null)));
    await open(echo);
    type('One');
    await wait(600);
    type('One two');
    await act(async () => finish());
    expect(appStore.pluginNotes['com.acme.echo']).toBe('One');
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe('One two');
    await wait(600);
    await act(async () => finish());
    expect(saves().map((s) => s?.notes)).toEqual(['One', 'One two']);
    expect(appStore.pluginNotes['com.acme.echo']).toBe('One two');
  });

  it('a failed save shows nothing and keeps the typed text and the stored note', async () => {
    appStore.pluginNotes = { 'com.acme.echo': 'stored' };
    handlers.user_note_set = async () => Promise.reject('HTTP 500');
    await open(echo);
    type('typed');
    await wait(600);
    expect(appStore.pluginNotes['com.acme.echo']).toBe('stored');
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe('typed');
    expect(screen.queryByText(/HTTP 500/)).toBeNull();
  });

  it('the stored note replaces the text while no edit is on its way', async () => {
    appStore.pluginNotes = { 'com.acme.echo': 'first' };
    await open(echo);
    await act(async () => {
      appStore.pluginNotes['com.acme.echo'] = 'from sync';
    });
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe('from sync');
    type('mine');
    await act(async () => {
      appStore.pluginNotes['com.acme.echo'] = 'later sync';
    });
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe('mine');
    await wait(600);
  });
});

describe('PluginDetailPanel deletion', () => {
  const answer = { deleted: ['/x'], errors: [], backend_removed: 1, favorite_removed: false, hidden_removed: false };

  async function confirmDelete() {
    fireEvent.click(screen.getByText('Delete plugin from this machine'));
    expect(screen.getByText('Delete plugin?')).toBeTruthy();
    expect(screen.getByText(/^Files for "echo chamber" in every format/)).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Delete' })));
  }

  it('calls onDeleted with the plug-in and the answer', async () => {
    handlers.delete_plugin_installation = async (a) => {
      expect(a).toEqual({ machineId: HERE, pluginName: 'echo chamber', bundleIdentifier: 'com.acme.echo' });
      return answer;
    };
    const onDeleted = vi.fn();
    await open(echo, { onDeleted });
    await confirmDelete();
    expect(onDeleted).toHaveBeenCalledWith(echo, answer);
    expect(screen.queryByText('Delete plugin?')).toBeNull();
  });

  it('a held removal keeps the focus on its card and its plug-in while the panel shows another', async () => {
    let finish: (out: typeof answer) => void = () => {};
    handlers.delete_plugin_installation = () => new Promise((resolve) => (finish = resolve));
    const onDeleted = vi.fn();
    const view = await open(echo, { onDeleted });
    fireEvent.click(screen.getByText('Delete plugin from this machine'));
    const confirm = screen.getByRole('button', { name: 'Delete' });
    confirm.focus();
    await act(async () => fireEvent.click(confirm));
    const dialog = screen.getByRole('dialog', { name: 'Delete plugin?' });
    expect(document.activeElement).toBe(dialog);
    const other = plugin({ name: 'tape hiss', bundle_identifier: 'com.acme.hiss', machine_id: HERE });
    view.rerender(<PluginDetailPanel {...props(other, { onDeleted })} />);
    expect(screen.getByText(/^Files for "echo chamber" in every format/)).toBeTruthy();
    expect(screen.queryByText(/^Files for "tape hiss"/)).toBeNull();
    await act(async () => finish(answer));
    expect(onDeleted).toHaveBeenCalledWith(echo, answer);
    expect(vi.mocked(invoke).mock.calls.filter(([cmd]) => cmd === 'delete_plugin_installation')).toHaveLength(1);
  });

  it.each([
    ['a server failure', 'HTTP 502', 'Database removal failed: HTTP 502. Files are already in the Trash — try Sync.'],
    ['a refusal before any file moved', 'Not authenticated', 'Not authenticated'],
  ])('%s stays in the dialog and under the button; Cancel clears it', async (_, error, text) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    handlers.delete_plugin_installation = async () => Promise.reject(error);
    const onDeleted = vi.fn();
    await open(echo, { onDeleted });
    await confirmDelete();
    expect(onDeleted).not.toHaveBeenCalled();
    expect(log).toHaveBeenCalledWith('[delete] failed:', error);
    expect(screen.getAllByText(text).length).toBe(2);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByText('Delete plugin?')).toBeNull();
    expect(screen.queryByText(text)).toBeNull();
  });

  it('while deleting the panel cannot close; Escape over the confirmation closes it alone once free, a second the panel', async () => {
    vi.useFakeTimers();
    let fail: (e: string) => void = () => {};
    handlers.delete_plugin_installation = () => new Promise((_, reject) => (fail = reject));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const onClose = vi.fn();
    await open(echo, { onClose });
    await confirmDelete();
    expect(screen.getByText('Deleting plugin…')).toBeTruthy();
    expect(screen.getByText('Files are being moved to the Trash')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    await act(async () => vi.advanceTimersByTime(500));
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByText('Delete plugin?')).toBeTruthy();
    await act(async () => fail('HTTP 500'));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByText('Delete plugin?')).toBeNull();
    await act(async () => vi.advanceTimersByTime(500));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Escape' });
    await act(async () => vi.advanceTimersByTime(220));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('PluginDetailPanel catalog media', () => {
  const adminCalls = () => vi.mocked(invoke).mock.calls.filter((c) => String(c[0]).startsWith('admin_'));
  const escapeAndWait = () =>
    act(async () => {
      fireEvent.keyDown(window, { key: 'Escape' });
      vi.advanceTimersByTime(500);
    });

  beforeEach(() => {
    vi.useFakeTimers();
    handlers.get_cached_image_path = async () => null;
    handlers.cache_image_for_url = async ({ url }) => `/cache/${String(url).split('/').pop()}`;
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each<[string, Plugin, string]>([
    ['a user of the plain role', echo, 'USER'],
    ['an administrator, for a plug-in without a bundle identifier', { ...echo, bundle_identifier: null }, 'ADMIN'],
  ])('%s sees the image and description but may change neither, and nothing is sent', async (_, p, role) => {
    appStore.profile = { email: 'u@example.com', role } as never;
    await open(p, { imageUrl: 'http://cloud/catalog-images/a.png', description: 'Warm delay.\nTape flavour.' });
    expect(screen.getByText('Preview')).toBeTruthy();
    // The image is asked for once the panel's first frame is painted.
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect((screen.getByAltText('echo chamber') as HTMLImageElement).src).toBe('img:/cache/a.png');
    expect(screen.getByText('Tape flavour.')).toBeTruthy();
    for (const text of ['Replace', 'Regenerate', 'Generate description', 'Click or press ⌘V to paste image']) expect(screen.queryByText(text)).toBeNull();
    fireEvent.paste(window, { clipboardData: { items: [{ type: 'image/png', getAsFile: () => new File([new Uint8Array([1])], 'x.png', { type: 'image/png' }) }] } });
    await act(async () => {});
    expect(adminCalls()).toEqual([]);
  });

  it('a user of the plain role sees no preview or description section when the catalog has none', async () => {
    appStore.profile = { email: 'u@example.com', role: 'USER' } as never;
    await open(echo);
    expect(screen.queryByText('Preview')).toBeNull();
    expect(screen.queryByText('Description')).toBeNull();
  });

  it('an administrator uploads through the chooser when the clipboard is denied; the panel stays open meanwhile', async () => {
    appStore.profile = { email: 'a@example.com', role: 'ADMIN' } as never;
    vi.stubGlobal('navigator', { ...navigator, clipboard: { read: async () => Promise.reject(new DOMException('denied', 'NotAllowedError')) } });
    let answer: (v: unknown) => void = () => {};
    handlers.admin_upload_catalog_image = () => new Promise((resolve) => (answer = resolve));
    const onImageSet = vi.fn();
    const onClose = vi.fn();
    await open(echo, { onImageSet, onClose });
    const chooser = screen.getByTestId('image-chooser') as HTMLInputElement;
    const chooserOpened = vi.fn();
    chooser.addEventListener('click', chooserOpened);
    await act(async () => fireEvent.click(screen.getByText('Click or press ⌘V to paste image')));
    expect(chooserOpened).toHaveBeenCalledTimes(1);
    await act(async () => {
      fireEvent.change(chooser, { target: { files: [new File([new Uint8Array([137, 80, 78, 71])], 'shot.png', { type: 'image/png' })] } });
    });
    expect(adminCalls()).toEqual([
      ['admin_upload_catalog_image', { bundleId: 'com.acme.echo', bytes: [137, 80, 78, 71], filename: 'image.png', mimeType: 'image/png' }],
    ]);
    expect(screen.getByText('Uploading…')).toBeTruthy();
    await escapeAndWait();
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => answer({ url: 'http://cloud/catalog-images/new.png' }));
    expect(onImageSet).toHaveBeenCalledWith('http://cloud/catalog-images/new.png');
    await escapeAndWait();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('an administrator generates a description, trimmed; the panel stays open meanwhile; a failure shows under the button', async () => {
    appStore.profile = { email: 'a@example.com', role: 'ADMIN' } as never;
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let answer: (v: unknown) => void = () => {};
    handlers.admin_generate_catalog_description = () => new Promise((resolve) => (answer = resolve));
    const onDescriptionSet = vi.fn();
    const onClose = vi.fn();
    const view = await open(echo, { onDescriptionSet, onClose });
    expect(screen.getByText('No description yet.')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('Generate description')));
    expect(adminCalls()).toEqual([['admin_generate_catalog_description', { bundleId: 'com.acme.echo' }]]);
    expect(screen.getByText('Generating…')).toBeTruthy();
    await escapeAndWait();
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => answer('  A tape delay.\n\n'));
    expect(onDescriptionSet).toHaveBeenCalledWith('A tape delay.');
    view.rerender(<PluginDetailPanel {...props(echo, { onDescriptionSet, onClose, description: 'A tape delay.' })} />);
    handlers.admin_generate_catalog_description = async () => Promise.reject('HTTP 502');
    await act(async () => fireEvent.click(screen.getByText('Regenerate')));
    expect(screen.getByRole('alert').textContent).toBe('Generation failed: HTTP 502');
    expect(onDescriptionSet).toHaveBeenCalledTimes(1);
  });
});
