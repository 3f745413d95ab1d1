// The facts of a catalog entry and its moderation buttons.
import { useState } from 'react';
import { Ban, Check } from 'lucide-react';
import { invoke } from '../bridge';
import type { CatalogEntry } from '../records';
import { useReportedFlag } from '../widgets/useReportedFlag';
import { dateAdded } from './catalogStatus';

export interface CatalogActionsProps {
  entry: CatalogEntry;
  onUpdated: (entry: CatalogEntry) => void;
  onBusyChange?: (busy: boolean) => void;
}

function Fact({ label, value }: { label: string; value: string }) {
  return (
    <div style={{ display: 'flex', gap: 8, alignItems: 'baseline' }}>
      <span style={{ minWidth: 44, flexShrink: 0, fontSize: 11, fontWeight: 700, textTransform: 'uppercase', color: 'var(--text-muted)' }}>{label}</span>
      <span style={{ fontSize: 12, color: 'var(--text-dim)', wordBreak: 'break-all' }}>{value}</span>
    </div>
  );
}

export default function CatalogActions({ entry, onUpdated, onBusyChange }: CatalogActionsProps) {
  // One action at a time: the flag is set while either runs, the button says which.
  const [busy, setBusy] = useReportedFlag(onBusyChange);
  const [approving, setApproving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const rejecting = busy && !approving;

  const canApprove = entry.status === 'PENDING' || entry.status === 'REJECTED';
  const canReject = entry.status === 'PENDING' || entry.status === 'APPROVED';
  const hasImage = !!entry.imageUrl;

  const approve = async () => {
    if (!hasImage || busy) return;
    setBusy(true);
    setApproving(true);
    setError(null);
    try {
      const status = await invoke<string>('admin_approve_catalog', { bundleId: entry.bundleIdentifier });
      onUpdated({ ...entry, status });
    } catch (e) {
      setError(String(e));
    } finally {
      setApproving(false);
      setBusy(false);
    }
  };
  const reject = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      onUpdated(await invoke<CatalogEntry>('admin_set_catalog_status', { bundleId: entry.bundleIdentifier, status: 'REJECTED' }));
    } catch (e) {
      setError(String(e));
    } finally {
      setBusy(false);
    }
  };

  const button = { flex: 1, display: 'inline-flex', alignItems: 'center', justifyContent: 'center', gap: 6, padding: '8px 0', fontSize: 13, fontWeight: 600, borderRadius: 'var(--radius)', opacity: busy ? 0.6 : 1 } as const;
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
      <Fact label="Bundle" value={entry.bundleIdentifier} />
      <Fact label="Added" value={dateAdded(entry.createdAt)} />
      {entry.status !== 'SUCCESS' && (canApprove || canReject) && (
        <div style={{ display: 'flex', gap: 8 }}>
          {canApprove && (
            <button
              disabled={busy || !hasImage}
              onClick={approve}
              title={hasImage ? 'Approve this plugin' : 'Upload an image first'}
              style={{
                ...button,
                color: hasImage ? '#22c55e' : 'var(--text-muted)',
                background: hasImage ? 'rgba(34,197,94,0.12)' : 'var(--surface-2)',
                border: `1px solid ${hasImage ? 'rgba(34,197,94,0.35)' : 'var(--border)'}`,
                cursor: hasImage && !busy ? 'pointer' : 'default',
              }}
            >
              <Check size={14} /> {approving ? 'Approving…' : 'Approve'}
            </button>
          )}
          {canReject && (
            <button
              disabled={busy}
              onClick={reject}
              title="Reject this plugin"
              style={{ ...button, color: '#ef4444', background: 'rgba(239,68,68,0.08)', border: '1px solid rgba(239,68,68,0.3)' }}
            >
              <Ban size={14} /> {rejecting ? 'Rejecting…' : 'Reject'}
            </button>
          )}
        </div>
      )}
      {error && <div role="alert" style={{ fontSize: 12, color: '#ef4444' }}>{error}</div>}
    </div>
  );
}
