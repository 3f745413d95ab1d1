// The picker that adds one of the user's FX plug-ins to a chain.
import { useMemo, useState } from 'react';
import { useSnapshot } from 'valtio';
import { ImageIcon, Search, X } from 'lucide-react';
import { invoke } from '../bridge';
import type { ChainItem } from '../records';
import { appStore } from '../store';
import { LAYER } from '../widgets/layers';
import ModalLayer from '../widgets/ModalLayer';
import { useEscapeKey } from '../widgets/useEscapeKey';
import Tag from '../widgets/Tag';
import { candidateCategories, passesFilter, pickerCandidates } from './pickerCandidates';

export interface AddPluginToChainModalProps {
  chainId: number;
  onAdded: (item: ChainItem) => void;
  onClose: () => void;
}

function Chip({ text, selected, onClick }: { text: string; selected: boolean; onClick: () => void }) {
  return (
    <button
      aria-pressed={selected}
      onClick={onClick}
      style={{
        padding: '4px 10px',
        fontSize: 12,
        borderRadius: 12,
        whiteSpace: 'nowrap',
        color: selected ? '#fff' : 'var(--text-dim)',
        background: selected ? 'var(--accent)' : 'var(--surface-2)',
        border: `1px solid ${selected ? 'var(--accent)' : 'var(--border)'}`,
      }}
    >
      {text}
    </button>
  );
}

export default function AddPluginToChainModal({ chainId, onAdded, onClose }: AddPluginToChainModalProps) {
  const s = useSnapshot(appStore);
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState<string | null>(null);
  const [adding, setAdding] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const candidates = useMemo(() => pickerCandidates(s.cache, s.hiddenBundleIds), [s.cache, s.hiddenBundleIds]);
  const categories = useMemo(() => candidateCategories(candidates), [candidates]);
  const shown = candidates.filter((c) => passesFilter(c, category, search));

  useEscapeKey(onClose);

  const add = async (bundleIdentifier: string) => {
    if (adding !== null) return;
    setAdding(bundleIdentifier);
    setError(null);
    try {
      onAdded(await invoke<ChainItem>('chain_add_item', { chainId, bundleIdentifier }));
    } catch (e) {
      setError(String(e));
    } finally {
      setAdding(null);
    }
  };

  return (
    <ModalLayer
      dim={0.5}
      level={LAYER.chainPicker}
      testId="chain-picker"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
      style={{ animation: 'fadeIn 220ms ease-out' }}
    >
      <div
        role="dialog"
        aria-label="Add FX plugin to chain"
        style={{
          width: 'min(700px, 90vw)',
          maxHeight: '80vh',
          display: 'flex',
          flexDirection: 'column',
          background: 'var(--surface)',
          border: '1px solid var(--border)',
          borderRadius: 14,
          boxShadow: '0 24px 60px rgba(0, 0, 0, 0.5)',
          animation: 'slideInUp 220ms ease-out',
          overflow: 'hidden',
        }}
      >
        <div style={{ display: 'flex', alignItems: 'center', padding: '14px 18px', borderBottom: '1px solid var(--border)' }}>
          <div style={{ fontSize: 15, fontWeight: 700, flex: 1 }}>Add FX plugin to chain</div>
          <button aria-label="Close" onClick={onClose} style={{ display: 'flex', background: 'transparent', color: 'var(--text-muted)', padding: 4 }}>
            <X size={18} />
          </button>
        </div>
        <div style={{ padding: '12px 18px', display: 'flex', flexDirection: 'column', gap: 10, borderBottom: '1px solid var(--border)' }}>
          <div style={{ position: 'relative' }}>
            <Search size={14} style={{ position: 'absolute', left: 10, top: '50%', transform: 'translateY(-50%)', color: 'var(--text-muted)' }} />
            <input
              autoFocus
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              placeholder="Search by name or vendor…"
              style={{ width: '100%', boxSizing: 'border-box', padding: '8px 10px 8px 30px', fontSize: 13, background: 'var(--surface-2)', border: '1px solid var(--border)', borderRadius: 'var(--radius)', color: 'var(--text)' }}
            />
          </div>
          {categories.length > 0 && (
            <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
              <Chip text="All" selected={category === null} onClick={() => setCategory(null)} />
              {categories.map((c) => (
                <Chip key={c} text={c} selected={category === c} onClick={() => setCategory(category === c ? null : c)} />
              ))}
            </div>
          )}
        </div>
        <div style={{ flex: 1, overflowY: 'auto', padding: 8 }}>
          {shown.length === 0 ? (
            <div style={{ padding: '32px 16px', textAlign: 'center', fontSize: 13, color: 'var(--text-muted)' }}>
              {candidates.length === 0 ? 'No FX plugins found on your machines. Run a Scan first.' : 'No plugins match the filter.'}
            </div>
          ) : (
            shown.map((c) => {
              const busy = adding !== null;
              return (
                <button
                  key={c.bundleIdentifier}
                  data-testid="picker-row"
                  disabled={busy}
                  onClick={() => add(c.bundleIdentifier)}
                  className="picker-row"
                  style={{
                    width: '100%',
                    display: 'flex',
                    alignItems: 'center',
                    gap: 12,
                    padding: '8px 10px',
                    textAlign: 'left',
                    borderRadius: 8,
                    background: 'transparent',
                    color: 'var(--text)',
                    cursor: busy ? 'wait' : 'pointer',
                    opacity: busy && adding !== c.bundleIdentifier ? 0.5 : 1,
                  }}
                >
                  <span style={{ width: 40, height: 40, flexShrink: 0, borderRadius: 6, overflow: 'hidden', background: 'var(--surface-2)', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
                    {c.imageUrl ? <img src={c.imageUrl} alt="" style={{ width: '100%', height: '100%', objectFit: 'cover' }} /> : <ImageIcon size={16} color="var(--text-muted)" />}
                  </span>
                  <span style={{ flex: 1, minWidth: 0 }}>
                    <span style={{ display: 'flex', alignItems: 'baseline', gap: 8, minWidth: 0 }}>
                      <span style={{ fontSize: 14, fontWeight: 600, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', textTransform: 'capitalize' }}>{c.name}</span>
                      {adding === c.bundleIdentifier && <span style={{ fontSize: 11, color: 'var(--text-muted)' }}>Adding…</span>}
                    </span>
                    {c.vendor && <span style={{ display: 'block', fontSize: 12, color: 'var(--text-muted)', textTransform: 'capitalize' }}>{c.vendor}</span>}
                  </span>
                  <span style={{ display: 'flex', gap: 4 }}>
                    {c.categories.slice(0, 2).map((cat) => (
                      <Tag key={cat} text={cat} size="md" />
                    ))}
                  </span>
                </button>
              );
            })
          )}
        </div>
        {error && (
          <div role="alert" style={{ padding: '10px 18px', fontSize: 12, color: '#ef4444', borderTop: '1px solid var(--border)' }}>
            {error}
          </div>
        )}
      </div>
    </ModalLayer>
  );
}
