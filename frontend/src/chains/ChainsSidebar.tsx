// The list of chains with the form that creates a new one.
import { useState } from 'react';
import { Link2, Plus } from 'lucide-react';
import { invoke } from '../bridge';
import { errorText } from '../root/notify';
import type { ChainSummary } from '../records';
import Button from '../widgets/Button';
import { pressable } from '../widgets/keys';
import { CHAIN_TYPES, ChainTypeBadge } from './chainTypes';
import './ChainsSidebar.css';

export interface ChainsSidebarProps {
  chains: readonly ChainSummary[];
  selectedId: number | null;
  onSelect: (id: number) => void;
  onCreated: (chain: ChainSummary) => void;
}

export function pluginCount(n: number): string {
  return `${n} ${n === 1 ? 'plugin' : 'plugins'}`;
}

function NewChainForm({ onCreated, onClose, type, setType }: { onCreated: (c: ChainSummary) => void; onClose: () => void; type: string; setType: (t: string) => void }) {
  const [name, setName] = useState('');
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const blank = name.trim() === '';

  const create = async () => {
    if (blank || creating) return;
    setCreating(true);
    setError(null);
    try {
      const chain = await invoke<ChainSummary>('chain_create', { name: name.trim(), chainType: type });
      setName('');
      setType('track');
      onCreated(chain);
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setCreating(false);
    }
  };
  const cancel = () => {
    setName('');
    setError(null);
    onClose();
  };
  const blocked = blank || creating;
  return (
    <div className="new-chain">
      <input
        autoFocus
        value={name}
        disabled={creating}
        placeholder="Chain name…"
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') create();
          else if (e.key === 'Escape') cancel();
        }}
        className="new-chain-name"
      />
      <div className="new-chain-types">
        {CHAIN_TYPES.map((t) => {
          const chosen = t.type === type;
          return (
            <button
              key={t.type}
              disabled={creating}
              aria-pressed={chosen}
              onClick={() => setType(t.type)}
              className="new-chain-type"
              style={chosen ? { color: t.color, background: t.background, borderColor: t.border } : undefined}
            >
              {t.label}
            </button>
          );
        })}
      </div>
      <div className="new-chain-actions">
        <Button variant="primary" disabled={blocked} onClick={create} className="new-chain-create">
          {creating ? 'Creating…' : 'Create'}
        </Button>
        <Button disabled={creating} onClick={cancel} className="new-chain-cancel">
          Cancel
        </Button>
      </div>
      {error && (
        <div role="alert" className="new-chain-error">
          {error}
        </div>
      )}
    </div>
  );
}

function ChainEntry({ chain, selected, onSelect }: { chain: ChainSummary; selected: boolean; onSelect: () => void }) {
  return (
    <div
      role="button"
      aria-current={selected || undefined}
      className={selected ? 'chain-entry selected' : 'chain-entry'}
      onClick={onSelect}
      {...pressable(onSelect)}
    >
      <div className="chain-entry-head">
        <ChainTypeBadge type={chain.type} />
        <span className="chain-entry-name">{chain.name}</span>
      </div>
      <div className="chain-entry-count">{pluginCount(chain.itemsCount)}</div>
    </div>
  );
}

export default function ChainsSidebar({ chains, selectedId, onSelect, onCreated }: ChainsSidebarProps) {
  const [formOpen, setFormOpen] = useState(false);
  // The chosen type outlives a cancelled form; the name and the error do not.
  const [type, setType] = useState('track');
  return (
    <div data-testid="ChainsSidebar" className="chains-sidebar">
      <div className="chains-sidebar-top">
        {!formOpen && (
          <Button variant="primary" onClick={() => setFormOpen(true)} className="new-chain-open">
            <Plus size={15} /> New chain
          </Button>
        )}
        {formOpen && <NewChainForm type={type} setType={setType} onCreated={onCreated} onClose={() => setFormOpen(false)} />}
      </div>
      <div className="chains-sidebar-list">
        {chains.length === 0 ? (
          <div className="chains-none">
            <Link2 size={28} />
            <div className="chains-none-title">No chains yet.</div>
            <div className="chains-none-text">Create your first FX chain above.</div>
          </div>
        ) : (
          chains.map((c) => <ChainEntry key={c.id} chain={c} selected={c.id === selectedId} onSelect={() => onSelect(c.id)} />)
        )}
      </div>
    </div>
  );
}
