// The progress of the image download into the local cache.
import { CloudDownload } from 'lucide-react';
import type { ImageSyncState } from '../records';
import { HeaderLabel } from './HeaderButton';
import './header.css';

export default function ImagePill({ sync }: { sync: Readonly<ImageSyncState> }) {
  const done = sync.current === sync.total;
  return (
    <div title="Downloading images to local cache for offline use" data-testid="image-pill" className="image-pill">
      <CloudDownload size={14} color="var(--accent-bright)" className={sync.current < sync.total ? 'image-pill-pulse' : undefined} />
      {done ? (
        'Done'
      ) : (
        <span>
          <HeaderLabel text="Images " />
          <b>{sync.current}</b>/{sync.total}
        </span>
      )}
    </div>
  );
}
