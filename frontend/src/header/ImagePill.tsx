// The progress of the image download into the local cache.
import { CloudDownload } from 'lucide-react';
import type { ImageSyncState } from '../records';

export default function ImagePill({ sync }: { sync: Readonly<ImageSyncState> }) {
  const done = sync.current === sync.total;
  return (
    <div
      title="Downloading images to local cache for offline use"
      data-testid="image-pill"
      style={{
        height: 28,
        padding: '0 10px',
        display: 'inline-flex',
        alignItems: 'center',
        gap: 6,
        fontSize: 12,
        color: 'var(--text-dim)',
        background: 'var(--surface-2)',
        border: '1px solid var(--border)',
        borderRadius: 14,
        whiteSpace: 'nowrap',
      }}
    >
      <CloudDownload
        size={14}
        color="var(--accent-bright)"
        style={{ animation: sync.current < sync.total ? 'pulse 1.6s ease-in-out infinite' : 'none' }}
      />
      {done ? (
        'Done'
      ) : (
        <span>
          Images <b style={{ color: 'var(--text)' }}>{sync.current}</b>/{sync.total}
        </span>
      )}
    </div>
  );
}
