// The facts of a catalog entry and its moderation buttons.
import { useState } from 'react';
import { Ban, Check } from 'lucide-react';
import { invoke } from '../bridge';
import { errorText } from '../root/notify';
import type { CatalogEntry } from '../records';
import { useReportedFlag } from '../widgets/useReportedFlag';
import { dateAdded } from './catalogStatus';
import './catalog.css';

export interface CatalogActionsProps {
  entry: CatalogEntry;
  onUpdated: (entry: CatalogEntry) => void;
  onBusyChange?: (busy: boolean) => void;
}

function Fact({ label, value }: { label: string; value: string }) {
  return (
    <div className="catalog-fact">
      <span className="catalog-fact-label">{label}</span>
      <span className="catalog-fact-value">{value}</span>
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
      setError(errorText(e));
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
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="catalog-actions">
      <Fact label="Bundle" value={entry.bundleIdentifier} />
      <Fact label="Added" value={dateAdded(entry.createdAt)} />
      {entry.status !== 'SUCCESS' && (canApprove || canReject) && (
        <div className="catalog-moderation">
          {canApprove && (
            <button
              disabled={busy || !hasImage}
              onClick={approve}
              title={hasImage ? 'Approve this plugin' : 'Upload an image first'}
              className={`catalog-approve${hasImage ? ' ready' : ''}${busy ? ' busy' : ''}`}
            >
              <Check size={14} /> {approving ? 'Approving…' : 'Approve'}
            </button>
          )}
          {canReject && (
            <button disabled={busy} onClick={reject} title="Reject this plugin" className={busy ? 'catalog-reject busy' : 'catalog-reject'}>
              <Ban size={14} /> {rejecting ? 'Rejecting…' : 'Reject'}
            </button>
          )}
        </div>
      )}
      {error && (
        <div role="alert" className="catalog-action-error">
          {error}
        </div>
      )}
    </div>
  );
}
