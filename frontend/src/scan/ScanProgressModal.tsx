import { readable } from '../readable';
import type { ScanProgress } from '../records';
import DoubleSpinner from '../widgets/DoubleSpinner';
import Dialog from '../widgets/Dialog';
import { LAYER } from '../widgets/layers';
import './scan.css';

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
    <div className="progress-track">
      <div data-testid="progress-fill" className="progress-fill" style={{ width: `${percent}%` }} />
    </div>
  );
}

export default function ScanProgressModal({ progress, onCancel, hideCancel = false }: ScanProgressModalProps) {
  const status = progress?.status;
  const { percent, fixed } = scanPercent(progress);
  const cancellable = !hideCancel && status !== 'submitting' && status !== 'refreshing' && status !== 'done';
  return (
    <Dialog dim={0.7} level={LAYER.scanProgress} testId="ScanProgressModal" className="progress-card scan-progress" aria-label={scanTitle(status)}>
      <DoubleSpinner stopped={status === 'done'} />
      <h2 className="scan-progress-title">{scanTitle(status)}</h2>
      <div className="progress-block">
        <ProgressBar percent={percent} />
        {progress && (
          <div className="scan-progress-line">
            <span className="scan-progress-name">{readable(progress.name)}</span>
            {progress.total > 0 && !fixed && (
              <span data-testid="scan-counter" className="scan-counter">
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
    </Dialog>
  );
}
