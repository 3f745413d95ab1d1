import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CacheData, ScanOutput } from '../records';
import { appStore, setCache } from '../store';
import { bridge, deferred } from '../testing/bridgeMock';
import { copy, library, machine, plugin, resetPage } from '../testing/fixtures';
import { READABLE_LENGTH } from '../readable';
import { cancelScan, startScan } from './scan';

vi.mock('../bridge', () => import('../testing/bridgeMock'));

let alerts: string[];
beforeEach(() => {
  resetPage();
  alerts = [];
  vi.spyOn(window, 'alert').mockImplementation((t) => void alerts.push(String(t)));
});
afterEach(() => vi.restoreAllMocks());

const before = library(machine(1, 'Old', 'x', [plugin({ name: 'Kept' })]));
const after = library(machine(4, 'Studio Mac', 'Mac14,13', [plugin({ name: 'New', image_url: 'https://img/new.png', is_favorite: true })]));

function output(over: Partial<ScanOutput> = {}, cache: CacheData = after): ScanOutput {
  return { total_scanned: 9, added: 2, errors: 1, scanned_machine_id: 4, cancelled: false, cache: copy(cache), hidden_removed: 0, ...over };
}

describe('startScan', () => {
  it('subscribes to the progress before it asks for the scan and drops the subscription at the end', async () => {
    const answer = deferred<ScanOutput>();
    bridge.on('scan_plugins', () => answer.promise);
    const running = startScan(true);
    expect(appStore.scanning).toBe(true);
    await vi.waitFor(() => expect(bridge.commands()).toEqual(['scan_plugins']));
    expect(bridge.log).toEqual(['listen scan_progress', 'invoke scan_plugins']);
    expect(bridge.callsOf('scan_plugins')).toEqual([{ force: true }]);
    const progress = { current: 3, total: 9, name: 'Verb', status: 'scanning' };
    bridge.emit('scan_progress', progress);
    expect(appStore.scanProgress).toEqual(progress);
    answer.resolve(output());
    await running;
    expect(bridge.log.at(-1)).toBe('unlisten scan_progress');
    expect(appStore.scanning).toBe(false);
    expect(appStore.favoriteNames).toEqual(['New']);
    expect(appStore.pluginImages).toEqual({ New: 'https://img/new.png' });
  });

  it.each([
    ['a cancelled scan keeps the library and the selection and shows no summary', output({ cancelled: true }), 1, false, false],
    ['a scan whose machine is not in the new library shows no summary', output({ scanned_machine_id: 99 }), 4, false, false],
    ['a scan that removed hidden entries fetches the hidden list again', output({ hidden_removed: 2 }), 4, true, true],
    ['a scan that removed none does not', output(), 4, true, false],
  ])('%s', async (_name, answer, selected, summary, refetched) => {
    setCache(copy(before));
    appStore.selectedMachineId = 1;
    appStore.currentMachineId = 1;
    bridge.answer({ scan_plugins: answer, hidden_list: ['com.acme.left'] });
    await startScan();
    await Promise.resolve();
    expect(appStore.selectedMachineId).toBe(selected);
    expect(appStore.currentMachineId).toBe(1);
    expect(appStore.scanComplete !== null).toBe(summary);
    expect(bridge.commands().includes('hidden_list')).toBe(refetched);
    if (refetched) expect(appStore.hiddenBundleIds).toEqual(['com.acme.left']);
    expect(appStore.cache!.machines[0].id).toBe(answer.cancelled ? 1 : 4);
    expect(bridge.commands()).not.toContain('persist_cache');
  });

  it('carries the skipped items and the reuse counts into the summary', async () => {
    bridge.on('scan_plugins', () => output({ skipped_items: [{ name: 'Broken', reason: 'timeout (15s)' }], from_cache: 7, extracted: 2 }));
    await startScan();
    expect(appStore.scanComplete).toMatchObject({
      totalScanned: 9,
      added: 2,
      errors: 1,
      machineName: 'Studio Mac / Mac14,13',
      skippedItems: [{ name: 'Broken', reason: 'timeout (15s)' }],
      fromCache: 7,
      extracted: 2,
    });
  });

  it('alerts a refused scan with its text and leaves the library alone', async () => {
    setCache(copy(before));
    await startScan();
    expect(alerts).toEqual(['Scan error: Command scan_plugins not found']);
    expect(appStore.cache).toEqual(before);
    expect(appStore.scanning).toBe(false);
    expect(bridge.listening('scan_progress')).toBe(0);
  });

  it('alerts a refusal of megabytes as its readable beginning', async () => {
    bridge.on('scan_plugins', () => Promise.reject('e'.repeat(10 * 1024 * 1024)));
    await startScan();
    expect(alerts).toHaveLength(1);
    expect(alerts[0]).toHaveLength(READABLE_LENGTH);
    expect(alerts[0]).toMatch(/^Scan error: e+…$/);
  });

  it('cancelScan ignores a refusal', async () => {
    cancelScan();
    await Promise.resolve();
    expect(bridge.commands()).toEqual(['cancel_scan']);
  });
});
