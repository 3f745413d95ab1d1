// The page's one observable store. Components read it with useSnapshot; procedures assign its
// fields directly. It lives in memory only.
import { proxy } from 'valtio';
import type { ViewMode } from './records';

export interface AppStore {
  viewMode: ViewMode;
  favoritesMode: boolean;
  /** This computer's name and model as the back end reports them. */
  machineName: string | null;
  machineModel: string | null;
}

export const appStore = proxy<AppStore>({
  viewMode: 'list',
  favoritesMode: false,
  machineName: null,
  machineModel: null,
});
