// The slide-in panel of one catalog entry: moderation, image and description. It cannot close
// while any of them runs.
import { useRef, useState } from 'react';
import type { CatalogEntry } from '../records';
import PanelTitle from '../widgets/PanelTitle';
import SlidePanel from '../widgets/SlidePanel';
import CatalogActions from './CatalogActions';
import { CatalogStatusBadge } from './catalogStatus';
import DescriptionSection from './DescriptionSection';
import ImageUploadField from './ImageUploadField';

export interface CatalogDetailPanelProps {
  entry: CatalogEntry;
  onClose: () => void;
  onUpdated: (entry: CatalogEntry) => void;
}

/** The entry with its new image, and the status the new image gives it here. */
export function withImage(entry: CatalogEntry, url: string): CatalogEntry {
  const status = entry.description ? 'SUCCESS' : entry.status === 'PENDING' ? 'APPROVED' : entry.status;
  return { ...entry, imageUrl: url, status };
}

/** The entry with its new description, and the status that gives it here. */
export function withDescription(entry: CatalogEntry, text: string): CatalogEntry {
  return { ...entry, description: text, status: entry.imageUrl ? 'SUCCESS' : entry.status };
}

export default function CatalogDetailPanel({ entry, onClose, onUpdated }: CatalogDetailPanelProps) {
  const [uploading, setUploading] = useState(false);
  const [generating, setGenerating] = useState(false);
  const [acting, setActing] = useState(false);
  // Media reports apply to the entry as it is when they arrive.
  const latest = useRef(entry);
  latest.current = entry;
  const title = entry.name ?? entry.bundleIdentifier;
  return (
    <SlidePanel
      onClose={onClose}
      canClose={!uploading && !generating && !acting}
      label={title}
      header={
        <div className="catalog-panel-header">
          <div className="catalog-panel-title">
            <PanelTitle name={title} subtitle={entry.vendor ?? 'Unknown vendor'} vendor={entry.vendor} />
          </div>
          <CatalogStatusBadge status={entry.status} />
        </div>
      }
    >
      <CatalogActions entry={entry} onUpdated={onUpdated} onBusyChange={setActing} />
      <ImageUploadField
        bundleId={entry.bundleIdentifier}
        imageUrl={entry.imageUrl}
        canUpload
        onUploaded={(url) => onUpdated(withImage(latest.current, url))}
        alt={title}
        onUploadingChange={setUploading}
      />
      <DescriptionSection
        bundleId={entry.bundleIdentifier}
        description={entry.description}
        canGenerate
        requiresImage
        hasImage={!!entry.imageUrl}
        onGenerated={(text) => onUpdated(withDescription(latest.current, text))}
        onGeneratingChange={setGenerating}
      />
    </SlidePanel>
  );
}
