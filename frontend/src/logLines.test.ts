// The console lines of failing commands: an error of megabytes from the back end (a service's
// reply) is logged as its readable beginning, not as a line of its size.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bulkHide, hidePlugin, toggleFavorite, unhidePlugin } from './root/actions';
import { saveUserSettings } from './settings/saveUserSettings';
import { READABLE_LENGTH } from './readable';
import { appStore } from './store';
import { bridge } from './testing/bridgeMock';
import { plugin, resetPage } from './testing/fixtures';

vi.mock('./bridge', () => import('./testing/bridgeMock'));

const HUGE = 'x'.repeat(10 * 1024 * 1024);
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

let log: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  resetPage();
  log = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => log.mockRestore());

const echo = plugin({ name: 'Echo', bundle_identifier: 'com.echo' });
const CASES: [string, string, () => unknown][] = [
  ['a favourite', 'toggle_favorite_plugin', () => toggleFavorite(echo)],
  ['a hide', 'hidden_add', () => hidePlugin(echo)],
  [
    'a restore',
    'hidden_remove',
    () => {
      appStore.hiddenBundleIds = ['com.echo'];
      unhidePlugin(echo);
    },
  ],
  [
    'a bulk hide',
    'hidden_add_bulk',
    () => {
      appStore.selectedBundleIds = ['com.echo'];
      return bulkHide();
    },
  ],
  ['a clipboard setting', 'save_user_settings', () => saveUserSettings({ clipboardEnabled: false })],
];

describe('a command that fails with an error of 10 MB', () => {
  it.each(CASES)('logs %s as a line of a few thousand characters', async (_, cmd, act) => {
    bridge.on(cmd, () => Promise.reject(HUGE));
    await act();
    await flush();
    expect(log).toHaveBeenCalledTimes(1);
    const line = log.mock.calls[0].map(String).join(' ');
    expect(line.length).toBeLessThanOrEqual(READABLE_LENGTH + 100);
    expect(line).toMatch(/failed.*: x+…$/);
  });
});
