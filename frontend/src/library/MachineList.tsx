import { Crown } from 'lucide-react';
import './sidebar.css';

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
    return <p className="machines-none">No machines in the database. Click Scan to add this one, or Sync if data should be there.</p>;
  }
  return (
    <div className="side-entries">
      {machines.map((m) => {
        const active = m.id === selectedId;
        return (
          <button
            key={m.id}
            type="button"
            className={active ? 'side-entry machine-entry active' : 'side-entry machine-entry'}
            aria-current={active || undefined}
            onClick={() => onSelect(m.id)}
          >
            <span className="machine-entry-name">
              {m.id === currentId && (
                <span title="This machine" className="machine-entry-crown">
                  <Crown size={12} color="#fbbf24" aria-label="This machine" />
                </span>
              )}
              <span>{m.name}</span>
            </span>
            <span className="machine-entry-model">{m.model}</span>
          </button>
        );
      })}
    </div>
  );
}
