// The notice of a newer release: its version, a button to its download page and a close button.
// Both buttons, and Escape as the close button, count as having seen the release.
import { Download, X, Zap } from 'lucide-react';
import Button from '../widgets/Button';
import Dialog from '../widgets/Dialog';
import { readable } from '../readable';
import './UpdateModal.css';

export interface UpdateModalProps {
  version: string;
  downloadUrl: string;
  onDownload: () => void;
  onDismiss: () => void;
}

/** Only web addresses are opened from the page; anything else could start a local program. */
export function openDownloadPage(url: string, open: (url: string) => void = (u) => window.open(u, '_blank', 'noopener,noreferrer')) {
  let protocol = '';
  try {
    protocol = new URL(url).protocol;
  } catch {
    // Not an address at all.
  }
  if (protocol !== 'http:' && protocol !== 'https:') {
    console.error('[update] not a web address, not opened:', readable(url));
    return;
  }
  open(url);
}

export default function UpdateModal({ version, downloadUrl, onDownload, onDismiss }: UpdateModalProps) {
  return (
    <Dialog dim={0.55} onEscape={onDismiss} testId="UpdateModal" className="update-modal" aria-labelledby="update-title">
      <div className="update-icon">
        <Zap size={24} color="var(--accent-hover)" />
      </div>
      <h2 id="update-title">New version available</h2>
      <p>
        Varnoth{' '}
        <span title={readable(version)} className="update-version">
          {readable(version)}
        </span>{' '}
        is ready to download.
        Install it to get the latest features and fixes.
      </p>
      <div className="update-actions">
        <Button
          variant="primary"
          className="update-download"
          onClick={() => {
            onDownload();
            openDownloadPage(downloadUrl);
          }}
        >
          <Download size={16} />
          <span className="update-download-label">Download {readable(version)}</span>
        </Button>
        <Button aria-label="Close" title="Close" onClick={onDismiss} className="update-close">
          <X size={16} />
        </Button>
      </div>
    </Dialog>
  );
}
