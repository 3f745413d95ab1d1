// The bar across the top of the main layout: home, layout, the view toggles, the image
// download, sync and scan, and sign-out.
import { useSnapshot } from 'valtio';
import {
  AudioWaveform,
  EyeOff,
  GitCompareArrows,
  LayoutGrid,
  Link2,
  List,
  LogOut,
  RefreshCw,
  Settings,
  ShieldCheck,
  Star,
} from 'lucide-react';
import type { ViewMode } from '../records';
import { openSignOut } from '../root/signOut';
import { startSync } from '../root/sync';
import { rootUi } from '../root/ui';
import {
  goHome,
  setViewMode,
  toggleAdmin,
  toggleChains,
  toggleFavorites,
  toggleHidden,
  toggleManager,
  toggleSettings,
} from '../root/views';
import { appStore } from '../store';
import { pressable } from '../widgets/keys';
import HeaderButton from './HeaderButton';
import ImagePill from './ImagePill';
import ScanButton from './ScanButton';
import UpdatePill from './UpdatePill';
import './header.css';

const AMBER = '#f59e0b';
const GREEN = '#22c55e';
const VIOLET = '#a78bfa';

function LayoutToggle({ viewMode }: { viewMode: ViewMode }) {
  const option = (mode: ViewMode, title: string, icon: JSX.Element) => (
    <button title={title} aria-pressed={viewMode === mode} onClick={() => setViewMode(mode)}>
      {icon}
    </button>
  );
  return (
    <div className="layout-toggle">
      {option('list', 'List view', <List size={15} />)}
      {option('cards', 'Card view', <LayoutGrid size={15} />)}
    </div>
  );
}

export default function AppHeader() {
  const s = useSnapshot(appStore);
  const busy = s.syncing || s.scanning;
  return (
    <header className="app-header">
      <div
        role="button"
        onClick={goHome}
        {...pressable(goHome)}
        className="header-home"
      >
        <AudioWaveform size={22} color={VIOLET} />
        <span className="header-home-name">Varnoth</span>
        {s.updateVersion && (
          <span onClick={(e) => e.stopPropagation()}>
            <UpdatePill
              version={s.updateVersion}
              onOpen={() => {
                rootUi.updateNoticeOpen = true;
              }}
            />
          </span>
        )}
      </div>

      <LayoutToggle viewMode={s.viewMode} />
      <HeaderButton
        title={s.favoritesMode ? 'Show all plugins' : 'Show favorites only'}
        activeColor={s.favoritesMode ? AMBER : undefined}
        activeBackground={s.favoritesMode ? 'rgba(245, 158, 11, 0.1)' : undefined}
        onClick={toggleFavorites}
        label="Favorites"
      >
        <Star size={15} fill={s.favoritesMode ? AMBER : 'none'} />
      </HeaderButton>
      {s.profile?.role === 'ADMIN' && (
        <HeaderButton title="Admin: Plugin Catalog" label="Manager" activeColor={s.adminMode ? GREEN : undefined} onClick={toggleAdmin}>
          <ShieldCheck size={15} />
        </HeaderButton>
      )}
      <HeaderButton
        title={s.chainsMode ? 'Close Chains' : 'FX Chains'}
        activeColor={s.chainsMode ? 'var(--accent)' : undefined}
        onClick={toggleChains}
        label="Chains"
      >
        <Link2 size={15} />
      </HeaderButton>
      {s.imageSync && s.imageSync.total > 0 && <ImagePill sync={s.imageSync} />}
      <HeaderButton disabled={busy} onClick={() => void startSync()} label={s.syncing ? 'Syncing…' : 'Sync'}>
        <RefreshCw size={15} className={s.syncing ? 'spinning' : undefined} />
      </HeaderButton>
      <ScanButton disabled={busy} scanning={s.scanning} />
      <HeaderButton
        iconOnly
        title={s.managerMode ? 'Close Compare' : 'Compare machines'}
        activeColor={s.managerMode ? VIOLET : undefined}
        onClick={toggleManager}
      >
        <GitCompareArrows size={16} />
      </HeaderButton>
      <HeaderButton
        iconOnly
        title={s.hiddenMode ? 'Close hidden plugins' : 'Hidden plugins'}
        activeColor={s.hiddenMode ? VIOLET : undefined}
        onClick={toggleHidden}
      >
        <EyeOff size={16} />
        {s.hiddenBundleIds.length > 0 && <span data-testid="hidden-dot" className="hidden-dot" />}
      </HeaderButton>
      <HeaderButton iconOnly title="Settings" activeColor={s.settingsMode ? 'var(--accent)' : undefined} onClick={toggleSettings}>
        <Settings size={16} />
      </HeaderButton>
      <HeaderButton iconOnly title={'Logout (' + (s.profile?.email ?? '') + ')'} onClick={openSignOut}>
        <LogOut size={16} />
      </HeaderButton>
    </header>
  );
}
