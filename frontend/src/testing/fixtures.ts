// Small records for component tests, and the reset of the page's state between tests.
import type { CacheData, MachineWithPlugins, Plugin, Profile, Settings } from '../records';
import { cancelPersistCache } from '../root/persist';
import { initialRootUi, rootUi } from '../root/ui';
import { appStore, initialAppStore } from '../store';
import { bridge } from './bridgeMock';

export function resetPage(): void {
  cancelPersistCache();
  Object.assign(appStore, initialAppStore());
  Object.assign(rootUi, initialRootUi());
  bridge.reset();
}

export const DEFAULT_SETTINGS: Settings = {
  viewMode: 'list',
  startInFavorites: false,
  dismissedUpdateVersion: null,
  lastSeenReleaseAt: null,
  permissionsOnboardingShown: true,
};

export function profile(over: Partial<Profile> = {}): Profile {
  return { id: 'p1', email: 'ann@example.com', role: 'USER', status: 'ACTIVE', createdAt: '2026-01-01T00:00:00Z', ...over };
}

let nextPluginId = 1;

export function plugin(over: Partial<Plugin> = {}): Plugin {
  const id = nextPluginId++;
  return {
    id,
    machine_id: 1,
    name: `Plugin ${id}`,
    vendor: 'Acme',
    vendor_url: null,
    vendor_email: null,
    version: '1.0',
    plugin_type: 'fx',
    categories: ['Delay'],
    bundle_identifier: `com.acme.p${id}`,
    is_favorite: false,
    image_url: null,
    description: null,
    formats: ['VST3'],
    ...over,
  };
}

export function machine(id: number, name: string, model: string, plugins: Plugin[] = []): MachineWithPlugins {
  return { id, name, model, plugins: plugins.map((p) => ({ ...p, machine_id: id })) };
}

export function library(...machines: MachineWithPlugins[]): CacheData {
  return { synced_at: 1700000000, machines };
}

/** A JSON copy, so a test's fixture never shares objects with the store. */
export function copy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}
