// The page's one observable store. Components read it with useSnapshot; procedures assign its
// fields directly, and only plain values (bridge answers, copies), never snapshots. It lives in
// memory only. The library (`cache`) and the maps by name derived from it are the exception:
// they are held untracked and only replaced, through `setCache`, `updateMachinePlugins` and
// `setByName`, never edited in place.
import { proxy, ref } from 'valtio';
import type {
  CacheData,
  ChainDetail,
  ChainSummary,
  ClipboardFormat,
  MachineWithPlugins,
  ImageSyncState,
  OnlineMachine,
  Plugin,
  Profile,
  ScanProgress,
  ScanSummary,
  ViewMode,
} from './records';

/** The product's web site: where a release is downloaded until a found release names its page. */
export const PRODUCT_SITE_URL = 'https://varnoth.app';

export interface AppStore {
  cache: CacheData | null;
  loading: boolean;
  selectedMachineId: number | null;
  currentMachineId: number | null;
  selectedCategory: string | null;
  search: string;
  scanning: boolean;
  syncing: boolean;
  scanProgress: ScanProgress | null;
  scanComplete: ScanSummary | null;
  favoritesMode: boolean;
  managerMode: boolean;
  settingsMode: boolean;
  adminMode: boolean;
  chainsMode: boolean;
  hiddenMode: boolean;
  chains: ChainSummary[];
  selectedChainId: number | null;
  selectedChain: ChainDetail | null;
  favoriteNames: string[];
  hiddenBundleIds: string[];
  selectedBundleIds: string[];
  onlineMachines: OnlineMachine[];
  pluginImages: Record<string, string>;
  pluginDescriptions: Record<string, string>;
  pluginNotes: Record<string, string>;
  imageSync: ImageSyncState | null;
  profile: Profile | null;
  authChecked: boolean;
  selectedPlugin: Plugin | null;
  viewMode: ViewMode;
  clipboardEnabled: boolean;
  clipboardFormat: ClipboardFormat;
  updateVersion: string | null;
  updateDownloadUrl: string;
  updateUploadedAt: string | null;
}

export function initialAppStore(): AppStore {
  return {
    cache: null,
    loading: true,
    selectedMachineId: null,
    currentMachineId: null,
    selectedCategory: null,
    search: '',
    scanning: false,
    syncing: false,
    scanProgress: null,
    scanComplete: null,
    favoritesMode: false,
    managerMode: false,
    settingsMode: false,
    adminMode: false,
    chainsMode: false,
    hiddenMode: false,
    chains: [],
    selectedChainId: null,
    selectedChain: null,
    favoriteNames: [],
    hiddenBundleIds: [],
    selectedBundleIds: [],
    onlineMachines: [],
    pluginImages: {},
    pluginDescriptions: {},
    pluginNotes: {},
    imageSync: null,
    profile: null,
    authChecked: false,
    selectedPlugin: null,
    viewMode: 'list',
    clipboardEnabled: true,
    clipboardFormat: 'vendor_name',
    updateVersion: null,
    updateDownloadUrl: PRODUCT_SITE_URL,
    updateUploadedAt: null,
  };
}

export const appStore = proxy<AppStore>(initialAppStore());

/** A plain copy of a value read from the store or from a snapshot, safe to assign back. */
export function plain<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

/**
 * Shows a library. It stays a plain object outside the store's deep tracking (wrapping every
 * record of a library of 10,000 plug-ins in proxies, and copying them into each snapshot, took
 * seconds), so readers see a change only when the object is replaced: every change makes a new
 * library, with new machine and plug-in records along the changed path.
 */
export function setCache(cache: CacheData | null): void {
  appStore.cache = cache === null ? null : ref(cache);
}

/**
 * Sets the image addresses or the descriptions by plug-in name. Like the library, the map is
 * held untracked (a key per plug-in of the library) and replaced on every change.
 */
export function setByName(key: 'pluginImages' | 'pluginDescriptions', map: Record<string, string>): void {
  appStore[key] = ref(map);
}

/**
 * Replaces the plug-in lists of the machines `which` picks with what `change` makes of them;
 * a machine whose list comes back as the same array is kept as it is.
 */
export function updateMachinePlugins(
  which: (m: MachineWithPlugins) => boolean,
  change: (plugins: Plugin[]) => Plugin[],
): void {
  const cache = appStore.cache;
  if (!cache) return;
  const machines = cache.machines.map((m) => {
    if (!which(m)) return m;
    const plugins = change(m.plugins);
    return plugins === m.plugins ? m : { ...m, plugins };
  });
  if (machines.some((m, i) => m !== cache.machines[i])) setCache({ ...cache, machines });
}
