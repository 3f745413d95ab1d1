// The preview of a plug-in's catalog image, with uploading for administrators: from the
// clipboard (the file chooser when it holds no image or cannot be read), by pasting anywhere in
// the window, or through the file chooser.
import { useEffect, useRef, useState } from 'react';
import { CloudDownload, CloudUpload, ImageOff } from 'lucide-react';
import { invoke } from '../bridge';
import { platformWords } from '../platform';
import { errorText } from '../root/notify';
import type { CatalogImageResult } from '../records';
import FieldLabel from '../widgets/FieldLabel';
import Picture from '../widgets/Picture';
import UploadingIndicator from '../widgets/UploadingIndicator';
import { useReportedFlag } from '../widgets/useReportedFlag';
import './catalog.css';

export interface ImageUploadFieldProps {
  bundleId: string | null;
  imageUrl: string | null;
  /** The address to show instead of imageUrl (a cached copy); null while there is none. */
  displayUrl?: string | null;
  canUpload: boolean;
  onUploaded: (url: string) => void;
  showSyncPlaceholder?: boolean;
  alt: string;
  onUploadingChange?: (uploading: boolean) => void;
}

/** The file name and type an image is sent with. */
export function uploadNames(type: string): { filename: string; mimeType: string } {
  const slash = type.indexOf('/');
  const subtype = slash >= 0 ? type.slice(slash + 1).toLowerCase() : '';
  return { filename: `image.${subtype || 'png'}`, mimeType: type || 'image/png' };
}

async function bytesOf(blob: Blob): Promise<number[]> {
  const buffer = typeof blob.arrayBuffer === 'function' ? await blob.arrayBuffer() : await new Response(blob).arrayBuffer();
  return Array.from(new Uint8Array(buffer));
}

/** What the preview shows while the cached copy of the image is still being fetched. */
function SyncingImage() {
  return (
    <div className="image-preview-syncing">
      <CloudDownload size={36} color="var(--text-dim)" className="image-preview-pulse" />
      <div className="image-preview-syncing-title">Syncing image</div>
      <div className="image-preview-syncing-text">Downloading the image from the cloud for offline use. This only needs to happen once.</div>
    </div>
  );
}

/** What the preview shows when the image's file cannot be loaded or decoded. */
function FailedImage() {
  return (
    <div role="img" aria-label="No image" className="image-preview-blank failed">
      <ImageOff size={36} color="var(--text-dim)" aria-hidden />
    </div>
  );
}

export default function ImageUploadField({
  bundleId,
  imageUrl,
  displayUrl,
  canUpload,
  onUploaded,
  showSyncPlaceholder = false,
  alt,
  onUploadingChange,
}: ImageUploadFieldProps) {
  const [uploading, setUploading] = useReportedFlag(onUploadingChange);
  const [error, setError] = useState<string | null>(null);
  const chooser = useRef<HTMLInputElement>(null);
  const shown = displayUrl !== undefined ? displayUrl : imageUrl;

  const upload = async (file: Blob) => {
    if (!canUpload) return setError('Only an admin can upload images, and only for plugins with a bundle ID');
    if (!bundleId) return setError('Bundle ID is missing — cannot upload');
    setUploading(true);
    setError(null);
    try {
      const bytes = await bytesOf(file);
      const result = await invoke<CatalogImageResult>('admin_upload_catalog_image', { bundleId, bytes, ...uploadNames(file.type) });
      onUploaded(result.url);
    } catch (e) {
      console.error('[admin upload] failed:', errorText(e));
      setError(`Upload failed: ${errorText(e)}`);
    } finally {
      setUploading(false);
    }
  };
  const uploadRef = useRef(upload);
  uploadRef.current = upload;

  const fromClipboardOrChooser = async () => {
    if (uploading) return;
    try {
      for (const item of await navigator.clipboard.read()) {
        const type = item.types.find((t) => t.startsWith('image/'));
        if (type) {
          const blob = await item.getType(type);
          await upload(blob.type ? blob : new Blob([blob], { type }));
          return;
        }
      }
    } catch {
      // A clipboard that cannot be read falls back to the file chooser.
    }
    chooser.current?.click();
  };

  // A pasted image anywhere in the window is uploaded while the field is shown.
  const active = canUpload;
  useEffect(() => {
    if (!active) return;
    const onPaste = (e: ClipboardEvent) => {
      for (const item of Array.from(e.clipboardData?.items ?? [])) {
        if (!item.type.startsWith('image/')) continue;
        const file = item.getAsFile();
        if (file) {
          void uploadRef.current(file);
          return;
        }
      }
    };
    window.addEventListener('paste', onPaste);
    return () => window.removeEventListener('paste', onPaste);
  }, [active]);

  if (!imageUrl && !canUpload) return null;
  return (
    <div>
      <FieldLabel text="Preview" />
      {imageUrl ? (
        <div className="image-preview">
          {shown ? (
            <Picture src={shown} alt={alt} fallback={<FailedImage />} />
          ) : showSyncPlaceholder ? (
            <SyncingImage />
          ) : (
            <div className="image-preview-blank" />
          )}
          {uploading && <UploadingIndicator />}
          {canUpload && (
            <button title={`Replace image (or ${platformWords().pasteKeys})`} disabled={uploading} onClick={fromClipboardOrChooser} className="image-replace">
              Replace
            </button>
          )}
        </div>
      ) : (
        <button className={uploading ? 'upload-box busy' : 'upload-box'} onClick={fromClipboardOrChooser}>
          {uploading ? (
            <UploadingIndicator inline />
          ) : (
            <>
              <CloudUpload size={22} />
              {`Click or press ${platformWords().pasteKeys} to paste image`}
            </>
          )}
        </button>
      )}
      {error && (
        <div role="alert" className="section-error">
          {error}
        </div>
      )}
      <input
        ref={chooser}
        type="file"
        accept="image/*"
        data-testid="image-chooser"
        hidden
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = '';
          if (file) void upload(file);
        }}
      />
    </div>
  );
}
