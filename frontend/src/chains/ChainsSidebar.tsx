// The list of chains with the form that creates a new one.
import { useState } from 'react';
import { Link2, Plus } from 'lucide-react';
import { invoke } from '../bridge';
import type { ChainSummary } from '../records';
import { CHAIN_TYPES, ChainTypeBadge } from './chainTypes';

const ERROR = '#ef4444';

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
      setError(String(e));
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
    <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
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
        style={{ padding: '8px 10px', fontSize: 13, background: 'var(--surface-2)', border: '1px solid var(--border)', borderRadius: 'var(--radius)', color: 'var(--text)' }}
      />
      <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 6 }}>
        {CHAIN_TYPES.map((t) => {
          const chosen = t.type === type;
          return (
            <button
              key={t.type}
              disabled={creating}
              aria-pressed={chosen}
              onClick={() => setType(t.type)}
              style={{
                padding: '6px 0',
                fontSize: 10,
                fontWeight: 700,
                letterSpacing: '0.05em',
                borderRadius: 6,
                color: chosen ? t.color : 'var(--text-muted)',
                background: chosen ? t.background : 'var(--surface-2)',
                border: `1px solid ${chosen ? t.border : 'var(--border)'}`,
              }}
            >
              {t.label}
            </button>
          );
        })}
      </div>
      <div style={{ display: 'flex', gap: 6 }}>
        <button
          disabled={blocked}
          onClick={create}
          style={{
            flex: 1,
            padding: '7px 0',
            fontSize: 13,
            fontWeight: 600,
            borderRadius: 'var(--radius)',
            color: '#fff',
            background: 'var(--accent)',
            opacity: blocked ? 0.5 : 1,
            cursor: blocked ? 'default' : 'pointer',
          }}
        >
          {creating ? 'Creating…' : 'Create'}
        </button>
        <button
          disabled={creating}
          onClick={cancel}
          style={{ flex: 1, padding: '7px 0', fontSize: 13, borderRadius: 'var(--radius)', color: 'var(--text)', background: 'var(--surface-2)', border: '1px solid var(--border)' }}
        >
          Cancel
        </button>
      </div>
      {error && (
        <div role="alert" style={{ fontSize: 11, color: ERROR }}>
          {error}
        </div>
      )}
    </div>
  );
}

export default function ChainsSidebar({ chains, selectedId, onSelect, onCreated }: ChainsSidebarProps) {
  const [formOpen, setFormOpen] = useState(false);
  // The chosen type outlives a cancelled form; the name and the error do not.
  const [type, setType] = useState('track');
  return (
    <div
      data-testid="ChainsSidebar"
      style={{ width: 280, flexShrink: 0, display: 'flex', flexDirection: 'column', background: 'var(--surface)', borderRight: '1px solid var(--border)', minHeight: 0 }}
    >
      <div style={{ padding: 14, borderBottom: '1px solid var(--border)' }}>
        {!formOpen && (
          <button
            onClick={() => setFormOpen(true)}
            style={{
              width: '100%',
              display: 'flex',
              alignItems: 'center',
              justifyContent: 'center',
              gap: 6,
              padding: '9px 0',
              fontSize: 13,
              fontWeight: 600,
              color: '#fff',
              background: 'var(--accent)',
              borderRadius: 'var(--radius)',
            }}
          >
            <Plus size={15} /> New chain
          </button>
        )}
        {formOpen && <NewChainForm type={type} setType={setType} onCreated={onCreated} onClose={() => setFormOpen(false)} />}
      </div>
      <div style={{ flex: 1, overflowY: 'auto' }}>
        {chains.length === 0 ? (
          <div style={{ padding: '32px 20px', textAlign: 'center', color: 'var(--text-muted)', display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 8 }}>
            <Link2 size={28} style={{ opacity: 0.3 }} />
            <div style={{ fontSize: 13 }}>No chains yet.</div>
            <div style={{ fontSize: 12 }}>Create your first FX chain above.</div>
          </div>
        ) : (
          chains.map((c) => {
            const selected = c.id === selectedId;
            return (
              <div
                key={c.id}
                role="button"
                aria-current={selected || undefined}
                className="chain-entry"
                onClick={() => onSelect(c.id)}
                style={{
                  padding: '10px 14px 10px 11px',
                  cursor: 'pointer',
                  borderLeft: `3px solid ${selected ? 'var(--accent)' : 'transparent'}`,
                  background: selected ? 'var(--surface-2)' : undefined,
                }}
              >
                <div style={{ display: 'flex', alignItems: 'center', gap: 8, minWidth: 0 }}>
                  <ChainTypeBadge type={c.type} />
                  <span style={{ fontSize: 14, fontWeight: 700, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{c.name}</span>
                </div>
                <div style={{ fontSize: 12, color: 'var(--text-muted)', marginTop: 3 }}>{pluginCount(c.itemsCount)}</div>
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}
