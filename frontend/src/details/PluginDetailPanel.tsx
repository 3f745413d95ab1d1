import { useState } from 'react';
import { useSnapshot } from 'valtio';
import { Trash2 } from 'lucide-react';
import type { DeletePluginOutput, PluginView } from '../records';
import { platformWords } from '../platform';
import { appStore } from '../store';
import { isWavesPlugin } from '../root/actions';
import ImageUploadField from '../catalog/ImageUploadField';
import DescriptionSection from '../catalog/DescriptionSection';
import Button from '../widgets/Button';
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
import FilesOnDisk, { useFilesOnDisk } from './FilesOnDisk';
import NotesEditor from './NotesEditor';
import { usePluginDeletion } from './usePluginDeletion';
import WavesCentralBox from './WavesCentralBox';
import '../widgets/widgets.css';
import './details.css';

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
  onDeleted: (removed: PluginView, out: DeletePluginOutput) => void;
}

export { WAVES_CENTRAL_APP, WAVES_CENTRAL_DOWNLOAD } from './WavesCentralBox';
export { deletionErrorText } from './usePluginDeletion';

/** The type, the formats, and the favourite and hide buttons at the end of the row. */
function BadgeRow({ plugin, isFavorite, hidden, onToggleFavorite, onHide, onUnhide }: Pick<PluginDetailPanelProps, 'plugin' | 'isFavorite' | 'onToggleFavorite' | 'onHide' | 'onUnhide'> & { hidden: boolean }) {
  const formats = plugin.formats && plugin.formats.length > 0 ? plugin.formats : ['VST3'];
  return (
    <div className="detail-badges">
      <TypeBadge type={plugin.plugin_type} size="lg" fullLabel />
      {formats.map((f) => (
        <Tag key={f} text={f} size="lg" uppercase />
      ))}
      <span className="detail-badge-actions">
        {plugin.plugin_type === 'fx' && <FavoriteStar active={isFavorite} size={20} onToggle={() => onToggleFavorite(plugin)} />}
        {plugin.bundle_identifier &&
          (hidden ? (
            <HideButton mode="unhide" size={18} onClick={() => onUnhide(plugin)} />
          ) : (
            <HideButton mode="hide" size={18} title="Hide from library (visible in the Hidden tab, syncs across machines)" onClick={() => onHide(plugin)} />
          ))}
      </span>
    </div>
  );
}

function Categories({ categories }: { categories: readonly string[] }) {
  return (
    <div>
      <FieldLabel text="Categories" />
      <div className="detail-categories">
        {categories.map((c) => (
          <Tag key={c} text={c} size="lg" />
        ))}
      </div>
    </div>
  );
}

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
  const deletion = usePluginDeletion(plugin, mayDelete, onDeleted);

  const [uploading, setUploading] = useState(false);
  const [generating, setGenerating] = useState(false);
  const adminView = snap.profile?.role === 'ADMIN' && !!bundleId;

  const categories = plugin.categories ?? [];
  const email = plugin.vendor_email?.replace(/^mailto:/i, '');

  return (
    <>
      <SlidePanel
        onClose={onClose}
        canClose={!deletion.deleting && !uploading && !generating}
        label={plugin.name}
        header={<PanelTitle name={plugin.name} vendor={plugin.vendor} subtitle={plugin.vendor} />}
      >
        <BadgeRow plugin={plugin} isFavorite={isFavorite} hidden={hidden} onToggleFavorite={onToggleFavorite} onHide={onHide} onUnhide={onUnhide} />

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
        {categories.length > 0 && <Categories categories={categories} />}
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

        {files.length > 0 && <FilesOnDisk files={files} />}

        {onThisComputer && waves && <WavesCentralBox />}

        {mayDelete && (
          <div>
            <Button variant="danger" onClick={deletion.ask} className="detail-delete">
              <Trash2 size={15} aria-hidden /> Delete plugin from this machine
            </Button>
            {deletion.error && (
              <div data-testid="delete-error" className="detail-delete-error">
                {deletion.error}
              </div>
            )}
          </div>
        )}
      </SlidePanel>
      {deletion.deleting && <LoadingOverlay message="Deleting plugin…" subtitle="Files are being moved to the Trash" />}
      {deletion.subject && (
        <ConfirmDialog
          title="Delete plugin?"
          message={`Files for "${deletion.subject.name}" in every format (${platformWords().removedFormats}) will be moved to the Trash — search runs recursively through system and user folders, including vendor subfolders. The catalog entry is preserved; the plugin is removed only from this machine and the database.`}
          error={deletion.error ?? undefined}
          confirmText="Delete"
          cancelText="Cancel"
          danger
          busy={deletion.deleting}
          onConfirm={deletion.run}
          onCancel={deletion.cancel}
        />
      )}
    </>
  );
}
