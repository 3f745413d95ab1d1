// The notice of a newer release: its version, a button to its download page and a close button.
// Both buttons count as having seen the release.
import { Download, X, Zap } from 'lucide-react';
import ModalLayer from '../widgets/ModalLayer';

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
    console.error('[update] not a web address, not opened:', url);
    return;
  }
  open(url);
}

export default function UpdateModal({ version, downloadUrl, onDownload, onDismiss }: UpdateModalProps) {
  return (
    <ModalLayer dim={0.55} testId="UpdateModal">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-title"
        style={{
          width: 400,
          maxWidth: 'calc(100vw - 32px)',
          padding: 24,
          display: 'flex',
          flexDirection: 'column',
          gap: 14,
          background: 'var(--surface)',
          border: '1px solid var(--border)',
          borderRadius: 14,
          boxShadow: '0 20px 60px rgba(0, 0, 0, 0.5)',
          animation: 'slideInUp 0.2s ease-out',
        }}
      >
        <div
          style={{
            width: 48,
            height: 48,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            borderRadius: 12,
            background: 'rgba(99, 102, 241, 0.18)',
          }}
        >
          <Zap size={24} color="var(--accent-hover)" />
        </div>
        <h2 id="update-title" style={{ fontSize: 18, fontWeight: 700 }}>
          New version available
        </h2>
        <p style={{ fontSize: 14, lineHeight: 1.5, color: 'var(--text-dim)' }}>
          Varnoth <span style={{ color: 'var(--accent)', fontWeight: 600 }}>{version}</span> is ready to download.
          Install it to get the latest features and fixes.
        </p>
        <div style={{ display: 'flex', gap: 8, marginTop: 4 }}>
          <button
            type="button"
            onClick={() => {
              onDownload();
              openDownloadPage(downloadUrl);
            }}
            style={{
              flex: 1,
              display: 'inline-flex',
              alignItems: 'center',
              justifyContent: 'center',
              gap: 8,
              height: 38,
              fontSize: 14,
              fontWeight: 600,
              color: '#fff',
              background: 'var(--accent)',
              borderRadius: 'var(--radius)',
            }}
          >
            <Download size={16} />
            Download {version}
          </button>
          <button
            type="button"
            aria-label="Close"
            title="Close"
            onClick={onDismiss}
            style={{
              width: 38,
              height: 38,
              display: 'inline-flex',
              alignItems: 'center',
              justifyContent: 'center',
              color: 'var(--text-dim)',
              background: 'var(--surface-2)',
              border: '1px solid var(--border)',
              borderRadius: 'var(--radius)',
            }}
          >
            <X size={16} />
          </button>
        </div>
      </div>
    </ModalLayer>
  );
}
