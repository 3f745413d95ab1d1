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
import HeaderButton from './HeaderButton';
import ImagePill from './ImagePill';
import ScanButton from './ScanButton';
import UpdatePill from './UpdatePill';

const AMBER = '#f59e0b';
const GREEN = '#22c55e';
const VIOLET = '#a78bfa';

function LayoutToggle({ viewMode }: { viewMode: ViewMode }) {
  const option = (mode: ViewMode, title: string, icon: JSX.Element, radius: string) => {
    const on = viewMode === mode;
    return (
      <button
        className="header-button"
        title={title}
        aria-pressed={on}
        onClick={() => setViewMode(mode)}
        style={{
          width: 32,
          height: 30,
          display: 'inline-flex',
          alignItems: 'center',
          justifyContent: 'center',
          borderRadius: radius,
          background: on ? 'var(--accent)' : 'transparent',
          color: on ? '#fff' : 'var(--text-muted)',
        }}
      >
        {icon}
      </button>
    );
  };
  return (
    <div style={{ display: 'inline-flex', border: '1px solid var(--border)', borderRadius: 'var(--radius)', overflow: 'hidden' }}>
      {option('list', 'List view', <List size={15} />, '0')}
      {option('cards', 'Card view', <LayoutGrid size={15} />, '0')}
    </div>
  );
}

export default function AppHeader() {
  const s = useSnapshot(appStore);
  const busy = s.syncing || s.scanning;
  return (
    <header
      style={{
        height: 52,
        flexShrink: 0,
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '0 16px',
        background: 'var(--surface)',
        borderBottom: '1px solid var(--border)',
      }}
    >
      <div
        role="button"
        tabIndex={0}
        onClick={goHome}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') goHome();
        }}
        style={{ display: 'inline-flex', alignItems: 'center', gap: 8, cursor: 'pointer', marginRight: 'auto' }}
      >
        <AudioWaveform size={22} color={VIOLET} />
        <span style={{ fontSize: 18, fontWeight: 600 }}>Varnoth</span>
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
      >
        <Star size={15} fill={s.favoritesMode ? AMBER : 'none'} />
        Favorites
      </HeaderButton>
      {s.profile?.role === 'ADMIN' && (
        <HeaderButton title="Admin: Plugin Catalog" activeColor={s.adminMode ? GREEN : undefined} onClick={toggleAdmin}>
          <ShieldCheck size={15} />
          Manager
        </HeaderButton>
      )}
      <HeaderButton
        title={s.chainsMode ? 'Close Chains' : 'FX Chains'}
        activeColor={s.chainsMode ? 'var(--accent)' : undefined}
        onClick={toggleChains}
      >
        <Link2 size={15} />
        Chains
      </HeaderButton>
      {s.imageSync && s.imageSync.total > 0 && <ImagePill sync={s.imageSync} />}
      <HeaderButton disabled={busy} onClick={() => void startSync()}>
        <RefreshCw size={15} style={{ animation: s.syncing ? 'spin 1s linear infinite' : 'none' }} />
        {s.syncing ? 'Syncing…' : 'Sync'}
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
        {s.hiddenBundleIds.length > 0 && (
          <span
            data-testid="hidden-dot"
            style={{ position: 'absolute', top: -3, right: -3, width: 8, height: 8, borderRadius: '50%', background: VIOLET }}
          />
        )}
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
