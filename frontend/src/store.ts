// The page's one observable store. Components read it with useSnapshot; procedures assign its
// fields directly, and only plain values (bridge answers, copies), never snapshots. It lives in
// memory only.
import { proxy } from 'valtio';
import type {
  CacheData,
  ChainDetail,
  ChainSummary,
  ClipboardFormat,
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
