import { Crown } from 'lucide-react';
import '../widgets/widgets.css';

export interface MachineEntry {
  id: number;
  name: string;
  model: string;
}

export interface MachineListProps {
  machines: readonly MachineEntry[];
  selectedId: number | null;
  currentId: number | null;
  onSelect: (id: number) => void;
}

export default function MachineList({ machines, selectedId, currentId, onSelect }: MachineListProps) {
  if (machines.length === 0) {
    return (
      <p style={{ padding: '6px 14px', fontSize: 12, lineHeight: 1.5, color: 'var(--text-muted)' }}>
        No machines in the database. Click Scan to add this one, or Sync if data should be there.
      </p>
    );
  }
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
      {machines.map((m) => {
        const active = m.id === selectedId;
        return (
          <button
            key={m.id}
            type="button"
            className={active ? undefined : 'side-entry'}
            aria-current={active || undefined}
            onClick={() => onSelect(m.id)}
            style={{
              display: 'block',
              width: '100%',
              padding: '7px 12px 7px 13px',
              textAlign: 'left',
              background: active ? 'var(--surface-2)' : 'transparent',
              color: active ? 'var(--text)' : 'var(--text-dim)',
              fontWeight: active ? 500 : 400,
              borderLeft: `3px solid ${active ? 'var(--accent)' : 'transparent'}`,
            }}
          >
            <span style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 13, minWidth: 0 }}>
              {m.id === currentId && (
                <span title="This machine" style={{ display: 'inline-flex', flexShrink: 0 }}>
                  <Crown size={12} color="#fbbf24" aria-label="This machine" />
                </span>
              )}
              <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{m.name}</span>
            </span>
            <span
              style={{
                display: 'block',
                fontSize: 11,
                color: 'var(--text-muted)',
                marginTop: 2,
                overflow: 'hidden',
                textOverflow: 'ellipsis',
                whiteSpace: 'nowrap',
              }}
            >
              {m.model}
            </span>
          </button>
        );
      })}
    </div>
  );
}
