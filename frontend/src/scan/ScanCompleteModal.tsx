import { useState, type ReactNode } from 'react';
import { ChevronDown, ChevronRight, CircleCheck, CirclePlus, Music, Package, SlidersHorizontal, X } from 'lucide-react';
import type { ScanSummaryView } from '../records';
import './scan.css';
import ModalLayer from '../widgets/ModalLayer';

export interface ScanCompleteModalProps {
  info: ScanSummaryView;
  onClose: () => void;
}

function StatCard({ icon, value, label, color }: { icon: ReactNode; value: number; label: string; color: string }) {
  return (
    <div
      data-testid="stat-card"
      style={{
        display: 'flex',
        flexDirection: 'column',
        gap: 4,
        padding: '12px 14px',
        borderRadius: 10,
        background: 'var(--surface-2)',
        border: '1px solid var(--border)',
      }}
    >
      <span style={{ color, display: 'inline-flex' }}>{icon}</span>
      <span style={{ fontSize: 24, fontWeight: 700, color, fontVariantNumeric: 'tabular-nums' }}>{value}</span>
      <span style={{ fontSize: 12, color: 'var(--text-dim)' }}>{label}</span>
    </div>
  );
}

export default function ScanCompleteModal({ info, onClose }: ScanCompleteModalProps) {
  const [expanded, setExpanded] = useState(false);
  return (
    <ModalLayer
      dim={0.75}
      testId="ScanCompleteModal"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="modal-card" role="dialog" aria-label="Scan Complete" style={{ width: 440 }}>
        <button
          type="button"
          aria-label="Close"
          onClick={onClose}
          style={{ position: 'absolute', top: 12, right: 12, display: 'inline-flex', padding: 5, borderRadius: 6, background: 'transparent', color: 'var(--text-dim)' }}
        >
          <X size={17} aria-hidden />
        </button>
        <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 6 }}>
          <CircleCheck size={40} color="var(--success)" aria-hidden />
          <h2 style={{ fontSize: 19, fontWeight: 700 }}>Scan Complete</h2>
          <div style={{ fontSize: 13, color: 'var(--text-dim)' }}>{info.machineName}</div>
        </div>
        <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 10 }}>
          <StatCard icon={<Package size={18} />} value={info.totalScanned} label="Bundles found" color="#a78bfa" />
          <StatCard icon={<CirclePlus size={18} />} value={info.added} label="Newly added" color="var(--success)" />
          <StatCard icon={<Music size={18} />} value={info.instrumentsInDb} label="Instruments in DB" color="#38bdf8" />
          <StatCard icon={<SlidersHorizontal size={18} />} value={info.fxInDb} label="FX plugins in DB" color="#fb923c" />
        </div>
        {(info.fromCache > 0 || info.extracted > 0) && (
          <div style={{ textAlign: 'center', fontSize: 12.5, color: 'var(--text-dim)' }}>
            {info.fromCache} from cache · {info.extracted} scanned
          </div>
        )}
        {info.errors > 0 && (
          <div style={{ borderRadius: 10, border: '1px solid var(--border)', overflow: 'hidden' }}>
            <button
              type="button"
              aria-expanded={expanded}
              onClick={() => setExpanded((x) => !x)}
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 6,
                width: '100%',
                padding: '9px 12px',
                background: 'var(--surface-2)',
                color: 'var(--text-dim)',
                fontSize: 12.5,
                textAlign: 'left',
              }}
            >
              {expanded ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
              <span style={{ flex: 1 }}>Skipped (no moduleinfo / not Instrument/Fx)</span>
              <span style={{ fontWeight: 600, color: 'var(--text)' }}>{info.errors}</span>
            </button>
            {expanded && (
              <div data-testid="skipped-list" style={{ maxHeight: 220, overflowY: 'auto', padding: '6px 12px', fontSize: 12.5 }}>
                {info.skippedItems.length === 0 ? (
                  <div style={{ color: 'var(--text-muted)', padding: '4px 0' }}>Skipped list not saved.</div>
                ) : (
                  info.skippedItems.map((s, i) => (
                    <div key={i} style={{ display: 'flex', gap: 12, padding: '4px 0', borderBottom: '1px solid var(--border)' }}>
                      <span style={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{s.name}</span>
                      <span style={{ fontSize: 11.5, color: 'var(--text-muted)', textAlign: 'right' }}>{s.reason}</span>
                    </div>
                  ))
                )}
              </div>
            )}
          </div>
        )}
        <div style={{ display: 'flex', justifyContent: 'space-between', fontSize: 13, color: 'var(--text-dim)', padding: '2px 2px' }}>
          <span>Total in DB for this machine</span>
          <span data-testid="total-in-db" style={{ fontWeight: 700, color: 'var(--text)' }}>{info.totalInDb}</span>
        </div>
        <button
          type="button"
          onClick={onClose}
          style={{ width: '100%', padding: '10px 0', borderRadius: 'var(--radius)', background: 'var(--accent)', color: '#fff', fontWeight: 600, fontSize: 14 }}
        >
          Done
        </button>
      </div>
    </ModalLayer>
  );
}
