import type { ScanProgress } from '../records';
import DoubleSpinner from '../widgets/DoubleSpinner';
import './scan.css';
import { LAYER } from '../widgets/layers';
import ModalLayer from '../widgets/ModalLayer';

export interface ScanProgressModalProps {
  progress: ScanProgress | null;
  onCancel: () => void;
  hideCancel?: boolean;
}

export function scanTitle(status: string | undefined): string {
  switch (status) {
    case 'done':
      return 'Finishing…';
    case 'submitting':
      return 'Saving to server…';
    case 'refreshing':
      return 'Updating catalog…';
    default:
      return 'Scanning plugins…';
  }
}

/** The bar's percentage, and whether it is held full while the step has no count. */
export function scanPercent(p: ScanProgress | null): { percent: number; fixed: boolean } {
  if (p && (p.status === 'submitting' || (p.status === 'refreshing' && p.total === 0))) return { percent: 100, fixed: true };
  if (p && p.total > 0) return { percent: Math.round((p.current / p.total) * 100), fixed: false };
  return { percent: 0, fixed: false };
}

export function ProgressBar({ percent }: { percent: number }) {
  return (
    <div style={{ height: 6, borderRadius: 3, background: 'var(--surface-2)', overflow: 'hidden' }}>
      <div
        data-testid="progress-fill"
        style={{ height: '100%', width: `${percent}%`, background: 'var(--accent)', borderRadius: 3, transition: 'width 0.2s ease' }}
      />
    </div>
  );
}

export default function ScanProgressModal({ progress, onCancel, hideCancel = false }: ScanProgressModalProps) {
  const status = progress?.status;
  const { percent, fixed } = scanPercent(progress);
  const cancellable = !hideCancel && status !== 'submitting' && status !== 'refreshing' && status !== 'done';
  return (
    <ModalLayer dim={0.7} testId="ScanProgressModal" style={{ zIndex: LAYER.scanProgress }}>
      <div className="modal-card" role="dialog" aria-label={scanTitle(status)} style={{ width: 420, alignItems: 'center' }}>
        <DoubleSpinner stopped={status === 'done'} />
        <h2 style={{ fontSize: 17, fontWeight: 700, marginTop: 4 }}>{scanTitle(status)}</h2>
        <div style={{ width: '100%' }}>
          <ProgressBar percent={percent} />
          {progress && (
            <div style={{ display: 'flex', justifyContent: 'space-between', gap: 12, marginTop: 8, fontSize: 12, color: 'var(--text-dim)' }}>
              <span style={{ maxWidth: 300, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{progress.name}</span>
              {progress.total > 0 && !fixed && (
                <span data-testid="scan-counter" style={{ flexShrink: 0, fontVariantNumeric: 'tabular-nums' }}>
                  {progress.current} / {progress.total}
                </span>
              )}
            </div>
          )}
        </div>
        {cancellable && (
          <button type="button" className="danger-btn" onClick={onCancel}>
            Cancel
          </button>
        )}
      </div>
    </ModalLayer>
  );
}
