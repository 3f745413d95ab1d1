// Records the back end answers with, in the shape the commands write them, and the records the
// page builds from them.
import type { Snapshot } from 'valtio';

export type ViewMode = 'list' | 'cards';

/** The local preferences (`load_settings`, `save_settings`). */
export interface Settings {
  viewMode: ViewMode;
  startInFavorites: boolean;
  dismissedUpdateVersion: string | null;
  lastSeenReleaseAt: string | null;
  permissionsOnboardingShown: boolean;
}

/** `get_current_machine_info`: this computer's name and model. */
export type MachineInfo = [name: string, model: string];

/** One plug-in installation of one machine in the library. */
export interface Plugin {
  id: number;
  machine_id: number;
  name: string;
  vendor: string | null;
  vendor_url: string | null;
  vendor_email: string | null;
  version: string | null;
  plugin_type: 'instrument' | 'fx';
  categories: string[] | null;
  bundle_identifier: string | null;
  is_favorite: boolean;
  image_url: string | null;
  description: string | null;
  formats: string[];
}

export interface MachineWithPlugins {
  id: number;
  name: string;
  model: string;
  plugins: Plugin[];
}

/**
 * The library: every machine of the account with its plug-ins, in the server's order.
 * `profile_id` is the account it belongs to, as the back end answered it; it goes back with
 * the library unchanged (`persist_cache` saves only the signed-in account's own library).
 */
export interface CacheData {
  synced_at: number;
  machines: MachineWithPlugins[];
  profile_id?: string | null;
}

/** The signed-in account. */
export interface Profile {
  id: string;
  email: string;
  role: string;
  status: string;
  createdAt: string;
}

/** `auth_load`: the stored sign-in; the page only tests whether a token is there. */
export interface AuthState {
  token: string | null;
  profile: Profile | null;
}

/** The account's own preferences (`get_user_settings`, `save_user_settings`). */
export interface UserSettings {
  clipboardEnabled: boolean;
  clipboardFormat: ClipboardFormat;
}

export type ClipboardFormat = 'name' | 'vendor_name';

/** `check_app_version`: the newest release. */
export interface VersionInfo {
  version: string;
  downloadUrl: string;
  uploadedAt?: string | null;
}

/** A copy of this account seen on the local network. */
export interface OnlineMachine {
  machine_id: number;
  machine_name: string;
  model: string;
  platform: string;
  ip: string;
  port: number;
  version: string;
}

/** `scan_progress` payload. */
export interface ScanProgress {
  current: number;
  total: number;
  name: string;
  status: 'scanning' | 'submitting' | 'refreshing' | 'done';
}

export interface SkippedItem {
  name: string;
  reason: string;
}

/** `scan_plugins`: the result of one scan. */
export interface ScanOutput {
  total_scanned: number;
  added: number;
  errors: number;
  scanned_machine_id: number;
  cancelled: boolean;
  cache: CacheData;
  skipped_items?: SkippedItem[] | null;
  from_cache?: number | null;
  extracted?: number | null;
  hidden_removed: number;
}

/** The summary of the last finished scan, shown until closed. */
export interface ScanSummary {
  totalScanned: number;
  added: number;
  errors: number;
  totalInDb: number;
  instrumentsInDb: number;
  fxInDb: number;
  machineName: string;
  skippedItems: SkippedItem[];
  fromCache: number;
  extracted: number;
}

/** `image_sync_progress` payload. */
export interface ImageSyncProgress {
  current: number;
  done: boolean;
  downloaded: number;
  total: number;
}

/** The running image download as the header shows it. */
export interface ImageSyncState {
  current: number;
  total: number;
  downloaded: number;
}

/** `delete_plugin_installation`: what one removal did. */
export interface DeletePluginOutput {
  deleted: unknown;
  errors: unknown;
  backend_removed: number;
  favorite_removed: boolean;
  hidden_removed: boolean;
}

export interface BulkDeleteItem {
  bundle_identifier: string;
  plugin_name: string;
}

/** `delete_plugins_bulk`: what a bulk removal did. */
export interface BulkDeleteResult {
  succeeded: string[];
  failed: { bundle_identifier: string; error: string }[];
  trashed_paths: number;
  trash_errors: string[];
  hidden_removed_count: number;
  /** The items whose files were moved to the Trash, whatever the service did. */
  trashed: string[];
}

/** `bulk_delete_progress` payload. */
export interface BulkDeleteProgress {
  current: number;
  total: number;
  status: 'trashing' | 'trashed' | 'uninstalling' | 'done';
  current_name: string | null;
}

/** One chain as the chain list shows it. */
export interface ChainSummary {
  id: number;
  name: string;
  description: string | null;
  type: string;
  itemsCount: number;
  createdAt: string;
  updatedAt: string;
}

export interface ChainItemPlugin {
  id: number;
  bundleIdentifier: string;
  name: string | null;
  vendor: string | null;
  categories: string[] | null;
  imageUrl: string | null;
  status: string;
}

export interface ChainItem {
  id: number;
  position: number;
  notes: string | null;
  plugin: ChainItemPlugin;
}

/** One chain with its items. */
export interface ChainDetail {
  id: number;
  name: string;
  description: string | null;
  type: string;
  createdAt: string;
  updatedAt: string;
  items: ChainItem[];
}

/** A plug-in as components see it: a read-only snapshot or a plain record. */
export type PluginView = Snapshot<Plugin>;

/** A scan summary as components see it. */
export type ScanSummaryView = Snapshot<ScanSummary>;

/** One entry of the shared catalog as administrators moderate it. */
export interface CatalogEntry {
  bundleIdentifier: string;
  name: string | null;
  vendor: string | null;
  imageUrl: string | null;
  description: string | null;
  status: string;
  createdAt: string;
}

/** The service's answer to an image upload. */
export interface CatalogImageResult {
  url: string;
  size: number;
  mimeType: string;
  width: number | null;
  height: number | null;
}

/** `get_plugin_paths`: one recorded file or bundle of a plug-in on this computer. */
export interface PluginPath {
  format: string;
  path: string;
}
