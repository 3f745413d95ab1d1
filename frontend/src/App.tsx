// The page's root: the start-up, the three full-screen gates (checking the sign-in, the sign-in
// card, loading the library) and the main layout with its header, one view and the overlays.
import { useEffect } from 'react';
import { useSnapshot } from 'valtio';
import AuthScreen from './auth/AuthScreen';
import BulkActionBar from './bulk/BulkActionBar';
import BulkDeleteProgressModal from './bulk/BulkDeleteProgressModal';
import AdminCatalogView from './catalog/AdminCatalogView';
import ChainsView from './chains/ChainsView';
import CompareView from './compare/CompareView';
import PluginDetailPanel from './details/PluginDetailPanel';
import AppHeader from './header/AppHeader';
import HiddenView from './hidden/HiddenView';
import LibraryView from './library/LibraryView';
import {
  BULK_DELETE_MESSAGE,
  bulkDelete,
  bulkDeleteTitle,
  bulkHide,
  cancelBulkDelete,
  clearSelection,
  closePanel,
  hidePlugin,
  onDeleted,
  onDescriptionSet,
  onImageSet,
  requestBulkDelete,
  toggleFavorite,
  unhidePlugin,
  useSelectionReset,
} from './root/actions';
import { cancelPersistCache } from './root/persist';
import { usePresenceStart, useProfileBoundLoads } from './root/profileLoads';
import { cancelScan } from './root/scan';
import { cancelSignOut, signOut, signOutMessage } from './root/signOut';
import { checkStoredSignIn, followImageProgress, loadStartupSettings } from './root/startup';
import { startSync } from './root/sync';
import { rootUi } from './root/ui';
import { currentView } from './root/views';
import ScanCompleteModal from './scan/ScanCompleteModal';
import ScanProgressModal from './scan/ScanProgressModal';
import PermissionsOnboardingModal from './settings/PermissionsOnboardingModal';
import SettingsView from './settings/SettingsView';
import UpdateModal from './settings/UpdateModal';
import { completeOnboarding, markReleaseSeen, startUpdateCheck } from './settings/notices';
import { appStore } from './store';
import ConfirmDialog from './widgets/ConfirmDialog';
import LoadingOverlay from './widgets/LoadingOverlay';
import { holdEnterToOnePress } from './widgets/keys';
import { guardMultiClicks } from './widgets/multiClick';
import './App.css';

function CurrentView() {
  const s = useSnapshot(appStore);
  switch (currentView(s)) {
    case 'settings':
      return <SettingsView onAfterDelete={() => void startSync()} />;
    case 'admin':
      return <AdminCatalogView />;
    case 'chains':
      return <ChainsView />;
    case 'hidden':
      return <HiddenView />;
    case 'manager':
      return <CompareView />;
    default:
      return <LibraryView />;
  }
}

/** The overlays of the running operations, later ones on top. */
function Overlays() {
  const s = useSnapshot(appStore);
  const ui = useSnapshot(rootUi);
  const thisMachine = s.cache?.machines.find((m) => m.id === s.currentMachineId);
  const selected = s.selectedPlugin;
  return (
    <>
      {ui.signOutOpen && (
        <ConfirmDialog
          title="Sign out?"
          message={signOutMessage(s.profile?.email)}
          confirmText="Sign out"
          danger
          busy={ui.signOutBusy}
          onConfirm={() => void signOut()}
          onCancel={cancelSignOut}
        />
      )}
      {ui.updateNoticeOpen && s.updateVersion && (
        <UpdateModal
          version={s.updateVersion}
          downloadUrl={s.updateDownloadUrl}
          onDownload={markReleaseSeen}
          onDismiss={markReleaseSeen}
        />
      )}
      {s.syncing && <LoadingOverlay message="Syncing with database…" subtitle="Fetching all machines and plugins" />}
      {s.scanning && (
        <ScanProgressModal
          progress={s.scanProgress}
          onCancel={cancelScan}
          hideCancel={!thisMachine || thisMachine.plugins.length === 0}
        />
      )}
      {s.scanComplete && !s.scanning && (
        <ScanCompleteModal
          info={s.scanComplete}
          onClose={() => {
            appStore.scanComplete = null;
          }}
        />
      )}
      {selected && (
        <PluginDetailPanel
          plugin={selected}
          isFavorite={s.favoriteNames.includes(selected.name)}
          imageUrl={s.pluginImages[selected.name] ?? null}
          description={s.pluginDescriptions[selected.name] ?? null}
          onToggleFavorite={toggleFavorite}
          onHide={hidePlugin}
          onUnhide={unhidePlugin}
          onClose={closePanel}
          onImageSet={onImageSet}
          onDescriptionSet={onDescriptionSet}
          onDeleted={onDeleted}
        />
      )}
      <BulkActionBar
        count={s.selectedBundleIds.length}
        onHide={() => void bulkHide()}
        onDelete={requestBulkDelete}
        onCancel={clearSelection}
        disabled={ui.bulkBusy}
      />
      {ui.bulkConfirmOpen && (
        <ConfirmDialog
          title={bulkDeleteTitle(ui.bulkCount)}
          message={BULK_DELETE_MESSAGE}
          confirmText="Delete"
          cancelText="Cancel"
          danger
          busy={ui.bulkBusy}
          onConfirm={() => void bulkDelete()}
          onCancel={cancelBulkDelete}
        />
      )}
      {ui.bulkProgressOpen && <BulkDeleteProgressModal totalCount={ui.bulkCount} />}
      {ui.permissionsNoticeOpen && <PermissionsOnboardingModal onClose={completeOnboarding} />}
    </>
  );
}

function MainLayout() {
  return (
    <div data-testid="main-layout" className="main-layout">
      <AppHeader />
      <main className="main-view">
        <CurrentView />
      </main>
      <Overlays />
    </div>
  );
}

export default function App() {
  const s = useSnapshot(appStore);
  const profileId = s.profile?.id ?? null;

  useEffect(() => {
    loadStartupSettings();
    void checkStoredSignIn();
    const stopImages = followImageProgress();
    const stopUpdateCheck = startUpdateCheck();
    const releaseClicks = guardMultiClicks(window);
    const releaseKeys = holdEnterToOnePress(window);
    return () => {
      stopImages();
      stopUpdateCheck();
      releaseClicks();
      releaseKeys();
      cancelPersistCache();
    };
  }, []);
  useProfileBoundLoads(profileId);
  usePresenceStart(profileId, s.currentMachineId);
  useSelectionReset();

  if (!s.authChecked) return <LoadingOverlay fullScreen message="Loading…" />;
  if (!s.profile) return <AuthScreen />;
  if (s.loading) return <LoadingOverlay fullScreen message="Loading plugins…" />;
  return <MainLayout />;
}
