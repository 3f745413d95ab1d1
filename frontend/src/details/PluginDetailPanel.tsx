import { useEffect, useState } from 'react';
import { useSnapshot } from 'valtio';
import { ExternalLink, Folder, HardDrive, Lock, Package, Trash2 } from 'lucide-react';
import { invoke } from '../bridge';
import type { DeletePluginOutput, PluginPath, PluginView } from '../records';
import { appStore } from '../store';
import { isWavesPlugin } from '../root/actions';
import ImageUploadField from '../catalog/ImageUploadField';
import DescriptionSection from '../catalog/DescriptionSection';
import { useCachedImage } from '../widgets/CachedImage';
import ConfirmDialog from '../widgets/ConfirmDialog';
import FavoriteStar from '../widgets/FavoriteStar';
import Field from '../widgets/Field';
import FieldLabel from '../widgets/FieldLabel';
import HideButton from '../widgets/HideButton';
import LoadingOverlay from '../widgets/LoadingOverlay';
import PanelTitle from '../widgets/PanelTitle';
import SlidePanel from '../widgets/SlidePanel';
import Tag from '../widgets/Tag';
import TypeBadge from '../widgets/TypeBadge';
import { noteEditPending, scheduleNoteSave } from './noteSaver';
import '../widgets/widgets.css';

type P = PluginView;

export interface PluginDetailPanelProps {
  plugin: P;
  isFavorite: boolean;
  imageUrl: string | null | undefined;
  description: string | null | undefined;
  onClose: () => void;
  onToggleFavorite: (p: P) => void;
  onHide: (p: P) => void;
  onUnhide: (p: P) => void;
  onImageSet: (url: string) => void;
  onDescriptionSet: (text: string) => void;
  onDeleted: (out: DeletePluginOutput) => void;
}

export const WAVES_CENTRAL_APP = '/Applications/Waves Central.app';
export const WAVES_CENTRAL_DOWNLOAD = 'https://www.waves.com/downloads/central';

/** The error shown for a failed deletion; a refusal before any file moved says only that. */
export function deletionErrorText(error: unknown): string {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : String(error);
  if (text === 'Not authenticated') return text;
  return `Database removal failed: ${text}. Files are already in the Trash — try Sync.`;
}

function baseName(path: string): string {
  const i = path.lastIndexOf('/');
  return i < 0 ? path : path.slice(i + 1);
}

function openWavesCentral() {
  invoke('open_external', { target: WAVES_CENTRAL_APP }).catch(() =>
    invoke('open_external', { target: WAVES_CENTRAL_DOWNLOAD }).catch(() => {}),
  );
}

function useFilesOnDisk(bundleId: string | null, onThisComputer: boolean): PluginPath[] {
  const [files, setFiles] = useState<PluginPath[]>([]);
  useEffect(() => {
    setFiles([]);
    if (!bundleId || !onThisComputer) return;
    let live = true;
    invoke<PluginPath[]>('get_plugin_paths', { bundleIdentifier: bundleId })
      .then((paths) => {
        if (live) setFiles(paths);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [bundleId, onThisComputer]);
  return files;
}

function NotesEditor({ bundleId, stored }: { bundleId: string; stored: string }) {
  const [text, setText] = useState(stored);
  // Another plug-in shows its own note.
  useEffect(() => setText(stored), [bundleId]);
  // The stored note replaces the text only while no edit of the user is on its way.
  useEffect(() => {
    if (!noteEditPending(bundleId)) setText(stored);
  }, [stored]);
  return (
    <div>
      <FieldLabel text="My Notes" />
      <textarea
        value={text}
        rows={5}
        placeholder="Personal notes for this plugin — visible only to you, synced across your machines"
        onChange={(e) => {
          setText(e.target.value);
          scheduleNoteSave(bundleId, e.target.value);
        }}
        style={{
          width: '100%',
          minHeight: 90,
          maxHeight: 400,
          resize: 'vertical',
          padding: '9px 11px',
          borderRadius: 'var(--radius)',
          border: '1px solid var(--border)',
          background: 'var(--bg)',
          color: 'var(--text)',
          fontSize: 13,
          lineHeight: 1.5,
        }}
      />
      <div style={{ fontSize: 11.5, color: 'var(--text-muted)', marginTop: 5 }}>
        Notes are saved automatically after a pause. Visible only to you and synced across your machines.
      </div>
    </div>
  );
}

const mono = 'ui-monospace, SFMono-Regular, Menlo, monospace';

export default function PluginDetailPanel(props: PluginDetailPanelProps) {
  const { plugin, isFavorite, imageUrl, description, onClose, onToggleFavorite, onHide, onUnhide, onDeleted } = props;
  const { onImageSet, onDescriptionSet } = props;
  const snap = useSnapshot(appStore);
  const bundleId = plugin.bundle_identifier;
  const onThisComputer = snap.currentMachineId !== null && snap.currentMachineId === plugin.machine_id;
  const waves = isWavesPlugin(plugin);
  const mayDelete = onThisComputer && !!bundleId && !waves;
  const hidden = !!bundleId && snap.hiddenBundleIds.includes(bundleId);
  const storedNote = (bundleId && snap.pluginNotes[bundleId]) || '';
  const files = useFilesOnDisk(bundleId, onThisComputer);
  const cachedSrc = useCachedImage(imageUrl);

  const [confirmOpen, setConfirmOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [generating, setGenerating] = useState(false);
  const adminView = snap.profile?.role === 'ADMIN' && !!bundleId;
  const [deleteError, setDeleteError] = useState<string | null>(null);

  const formats = plugin.formats && plugin.formats.length > 0 ? plugin.formats : ['VST3'];
  const categories = plugin.categories ?? [];
  const email = plugin.vendor_email?.replace(/^mailto:/i, '');

  const runDelete = () => {
    if (!mayDelete || deleting) return;
    setDeleting(true);
    setDeleteError(null);
    invoke<DeletePluginOutput>('delete_plugin_installation', {
      machineId: plugin.machine_id,
      pluginName: plugin.name,
      bundleIdentifier: bundleId,
    })
      .then((out) => {
        setConfirmOpen(false);
        onDeleted(out);
      })
      .catch((e) => {
        console.error('[delete] failed:', e);
        setDeleteError(deletionErrorText(e));
      })
      .finally(() => setDeleting(false));
  };

  return (
    <>
      <SlidePanel
        onClose={onClose}
        canClose={!deleting && !uploading && !generating}
        label={plugin.name}
        header={<PanelTitle name={plugin.name} vendor={plugin.vendor} subtitle={plugin.vendor} />}
      >
        <div style={{ display: 'flex', alignItems: 'center', gap: 6, flexWrap: 'wrap' }}>
          <TypeBadge type={plugin.plugin_type} size="lg" fullLabel />
          {formats.map((f) => (
            <Tag key={f} text={f} size="lg" uppercase />
          ))}
          <span style={{ marginLeft: 'auto', display: 'flex', alignItems: 'center', gap: 4 }}>
            {plugin.plugin_type === 'fx' && <FavoriteStar active={isFavorite} size={20} onToggle={() => onToggleFavorite(plugin)} />}
            {bundleId &&
              (hidden ? (
                <HideButton mode="unhide" size={18} onClick={() => onUnhide(plugin)} />
              ) : (
                <HideButton
                  mode="hide"
                  size={18}
                  title="Hide from library (visible in the Hidden tab, syncs across machines)"
                  onClick={() => onHide(plugin)}
                />
              ))}
          </span>
        </div>

        <ImageUploadField
          bundleId={bundleId}
          imageUrl={imageUrl ?? null}
          displayUrl={cachedSrc}
          canUpload={adminView}
          onUploaded={onImageSet}
          showSyncPlaceholder
          alt={plugin.name}
          onUploadingChange={setUploading}
        />

        {plugin.vendor && <Field label="Developer" value={plugin.vendor} capitalize />}
        {plugin.version && <Field label="Version" value={plugin.version} />}
        {categories.length > 0 && (
          <div>
            <FieldLabel text="Categories" />
            <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
              {categories.map((c) => (
                <Tag key={c} text={c} size="lg" />
              ))}
            </div>
          </div>
        )}
        {plugin.vendor_url && <Field label="Website" value={plugin.vendor_url} monospace link />}
        {email && <Field label="Email" value={email} monospace />}

        <DescriptionSection
          bundleId={bundleId}
          description={description ?? null}
          canGenerate={adminView}
          onGenerated={onDescriptionSet}
          onGeneratingChange={setGenerating}
        />

        {bundleId && <NotesEditor bundleId={bundleId} stored={storedNote} />}
        {bundleId && <Field label="Bundle ID" value={bundleId} monospace />}

        {files.length > 0 && (
          <div>
            <div style={{ display: 'flex', alignItems: 'center', gap: 6, color: 'var(--text-muted)' }}>
              <HardDrive size={12} aria-hidden style={{ marginBottom: 5 }} />
              <FieldLabel text="Files on disk" />
            </div>
            <div style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
              {files.map((f, i) => (
                <div
                  key={`${i}:${f.path}`}
                  data-testid="file-on-disk"
                  style={{
                    display: 'flex',
                    alignItems: 'center',
                    gap: 8,
                    padding: '6px 8px',
                    borderRadius: 'var(--radius)',
                    background: 'var(--surface-2)',
                  }}
                >
                  <Package size={14} color="var(--text-muted)" aria-hidden style={{ flexShrink: 0 }} />
                  <Tag text={f.format} size="sm" uppercase />
                  <span
                    title={f.path}
                    style={{ flex: 1, minWidth: 0, fontFamily: mono, fontSize: 12, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
                  >
                    {baseName(f.path)}
                  </span>
                  <button
                    type="button"
                    className="icon-btn reveal-btn"
                    title="Show in Finder"
                    onClick={() => invoke('reveal_in_finder', { path: f.path }).catch(() => {})}
                  >
                    <Folder size={13} aria-hidden />
                  </button>
                </div>
              ))}
            </div>
          </div>
        )}

        {onThisComputer && waves && (
          <div
            data-testid="waves-box"
            style={{
              padding: 14,
              borderRadius: 10,
              background: 'rgba(99, 102, 241, 0.1)',
              border: '1px solid rgba(99, 102, 241, 0.35)',
              display: 'flex',
              flexDirection: 'column',
              gap: 8,
            }}
          >
            <div style={{ display: 'flex', alignItems: 'center', gap: 8, fontWeight: 600, fontSize: 14 }}>
              <Lock size={15} color="#a78bfa" aria-hidden /> Managed by Waves Central
            </div>
            <p style={{ fontSize: 12.5, lineHeight: 1.5, color: 'var(--text-dim)' }}>
              Waves plugins can only be installed and removed via Waves Central — this is required for licenses and
              dependencies to work correctly. To remove this plugin, open Waves Central → Plug-Ins → right click → Uninstall.
            </p>
            <button
              type="button"
              onClick={openWavesCentral}
              style={{
                alignSelf: 'flex-start',
                display: 'inline-flex',
                alignItems: 'center',
                gap: 6,
                padding: '6px 12px',
                borderRadius: 'var(--radius)',
                background: 'transparent',
                color: '#a78bfa',
                border: '1px solid #a78bfa',
                fontSize: 13,
                fontWeight: 600,
              }}
            >
              <ExternalLink size={13} aria-hidden /> Open Waves Central
            </button>
          </div>
        )}

        {mayDelete && (
          <div>
            <button
              type="button"
              onClick={() => {
                setDeleteError(null);
                setConfirmOpen(true);
              }}
              style={{
                display: 'inline-flex',
                alignItems: 'center',
                justifyContent: 'center',
                gap: 7,
                width: '100%',
                padding: '9px 14px',
                borderRadius: 'var(--radius)',
                background: 'transparent',
                color: '#ef4444',
                border: '1px solid #ef4444',
                fontSize: 13.5,
                fontWeight: 600,
              }}
            >
              <Trash2 size={15} aria-hidden /> Delete plugin from this machine
            </button>
            {deleteError && (
              <div data-testid="delete-error" style={{ marginTop: 8, fontSize: 12.5, color: '#ef4444', lineHeight: 1.45 }}>
                {deleteError}
              </div>
            )}
          </div>
        )}
      </SlidePanel>
      {deleting && <LoadingOverlay message="Deleting plugin…" subtitle="Files are being moved to the Trash" />}
      {confirmOpen && (
        <ConfirmDialog
          title="Delete plugin?"
          message={`Files for "${plugin.name}" in every format (.vst3, .component, .vst, .clap, .aaxplugin) will be moved to the Trash — search runs recursively through system and user folders, including vendor subfolders. The catalog entry is preserved; the plugin is removed only from this machine and the database.`}
          error={deleteError ?? undefined}
          confirmText="Delete"
          cancelText="Cancel"
          danger
          busy={deleting}
          onConfirm={runDelete}
          onCancel={() => {
            setConfirmOpen(false);
            setDeleteError(null);
          }}
        />
      )}
    </>
  );
}
