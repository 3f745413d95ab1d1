import { useState, type ReactNode } from 'react';
import { ChevronDown, ChevronRight, CircleCheck, CirclePlus, Music, Package, SlidersHorizontal, X } from 'lucide-react';
import { readable } from '../readable';
import type { ScanSummaryView } from '../records';
import Button from '../widgets/Button';
import Dialog from '../widgets/Dialog';
import './scan.css';

export interface ScanCompleteModalProps {
  info: ScanSummaryView;
  onClose: () => void;
}

function StatCard({ icon, value, label, color }: { icon: ReactNode; value: number; label: string; color: string }) {
  return (
    <div data-testid="stat-card" className="stat-card" style={{ color }}>
      <span className="stat-card-icon">{icon}</span>
      <span className="stat-card-value">{value}</span>
      <span className="stat-card-label">{label}</span>
    </div>
  );
}

/** The collapsible list of the bundles the scan skipped, with the reason for each. */
function SkippedList({ count, items }: { count: number; items: ScanSummaryView['skippedItems'] }) {
  const [expanded, setExpanded] = useState(false);
  return (
    <div className="skipped">
      <button type="button" aria-expanded={expanded} onClick={() => setExpanded((x) => !x)} className="skipped-toggle">
        {expanded ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
        <span className="skipped-title">Skipped (no moduleinfo / not Instrument/Fx)</span>
        <span className="skipped-count">{count}</span>
      </button>
      {expanded && (
        <div data-testid="skipped-list" className="skipped-list">
          {items.length === 0 ? (
            <div className="skipped-none">Skipped list not saved.</div>
          ) : (
            items.map((s, i) => (
              <div key={i} className="skipped-item">
                <span className="skipped-name">{readable(s.name)}</span>
                <span className="skipped-reason">{readable(s.reason)}</span>
              </div>
            ))
          )}
        </div>
      )}
    </div>
  );
}

/** The summary of a finished scan; the cross, "Done", a click beside the card and Escape close it. */
export default function ScanCompleteModal({ info, onClose }: ScanCompleteModalProps) {
  return (
    <Dialog dim={0.75} testId="ScanCompleteModal" onBackdrop={onClose} onEscape={onClose} className="scan-complete" aria-label="Scan Complete">
      <button type="button" aria-label="Close" onClick={onClose} className="scan-complete-close">
        <X size={17} aria-hidden />
      </button>
      <div className="scan-complete-head">
        <CircleCheck size={40} color="var(--success)" aria-hidden />
        <h2>Scan Complete</h2>
        <div className="scan-complete-machine">{info.machineName}</div>
      </div>
      <div className="stat-grid">
        <StatCard icon={<Package size={18} />} value={info.totalScanned} label="Bundles found" color="#a78bfa" />
        <StatCard icon={<CirclePlus size={18} />} value={info.added} label="Newly added" color="var(--success)" />
        <StatCard icon={<Music size={18} />} value={info.instrumentsInDb} label="Instruments in DB" color="#38bdf8" />
        <StatCard icon={<SlidersHorizontal size={18} />} value={info.fxInDb} label="FX plugins in DB" color="#fb923c" />
      </div>
      {(info.fromCache > 0 || info.extracted > 0) && (
        <div className="scan-cache-line">
          {info.fromCache} from cache · {info.extracted} scanned
        </div>
      )}
      {info.errors > 0 && <SkippedList count={info.errors} items={info.skippedItems} />}
      <div className="scan-total">
        <span>Total in DB for this machine</span>
        <span data-testid="total-in-db">{info.totalInDb}</span>
      </div>
      <Button variant="primary" onClick={onClose} className="scan-done">
        Done
      </Button>
    </Dialog>
  );
}
