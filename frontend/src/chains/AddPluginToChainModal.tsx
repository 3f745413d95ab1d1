// The picker that adds one of the user's FX plug-ins to a chain.
import { useMemo, useState } from 'react';
import { useSnapshot } from 'valtio';
import { ImageIcon, Search, X } from 'lucide-react';
import { invoke } from '../bridge';
import { errorText } from '../root/notify';
import type { ChainItem } from '../records';
import { appStore } from '../store';
import Chip from '../widgets/Chip';
import Dialog from '../widgets/Dialog';
import { LAYER } from '../widgets/layers';
import Picture from '../widgets/Picture';
import Tag from '../widgets/Tag';
import { candidateCategories, passesFilter, pickerCandidates, type Candidate } from './pickerCandidates';
import './AddPluginToChainModal.css';
import '../widgets/widgets.css';

export interface AddPluginToChainModalProps {
  chainId: number;
  onAdded: (item: ChainItem) => void;
  onClose: () => void;
}

/** One FX plug-in of the picker: its image, name, vendor and first two categories. */
function PickerRow({ candidate: c, adding, onAdd }: { candidate: Candidate; adding: string | null; onAdd: () => void }) {
  const busy = adding !== null;
  const dimmed = busy && adding !== c.bundleIdentifier;
  return (
    <button data-testid="picker-row" disabled={busy} onClick={onAdd} className={`picker-row${busy ? ' busy' : ''}${dimmed ? ' dimmed' : ''}`}>
      <span className="thumb">
        {c.imageUrl ? (
          <Picture src={c.imageUrl} alt="" fallback={<ImageIcon size={16} color="var(--text-muted)" />} />
        ) : (
          <ImageIcon size={16} color="var(--text-muted)" />
        )}
      </span>
      <span className="picker-text">
        <span className="picker-name-line">
          <span className="picker-name">{c.name}</span>
          {adding === c.bundleIdentifier && <span className="picker-adding">Adding…</span>}
        </span>
        {c.vendor && <span className="picker-vendor">{c.vendor}</span>}
      </span>
      <span className="picker-tags">
        {c.categories.slice(0, 2).map((cat) => (
          <Tag key={cat} text={cat} size="md" />
        ))}
      </span>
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

  const add = async (bundleIdentifier: string) => {
    if (adding !== null) return;
    setAdding(bundleIdentifier);
    setError(null);
    try {
      onAdded(await invoke<ChainItem>('chain_add_item', { chainId, bundleIdentifier }));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setAdding(null);
    }
  };

  return (
    <Dialog
      dim={0.5}
      onEscape={onClose}
      level={LAYER.chainPicker}
      testId="chain-picker"
      layerClassName="picker-layer"
      onBackdrop={onClose}
      className="picker"
      aria-label="Add FX plugin to chain"
    >
      <div className="picker-head">
        <div className="picker-title">Add FX plugin to chain</div>
        <button aria-label="Close" onClick={onClose} className="picker-close">
          <X size={18} />
        </button>
      </div>
      <div className="picker-filters">
        <div className="picker-search">
          <Search size={14} />
          <input autoFocus value={search} onChange={(e) => setSearch(e.target.value)} placeholder="Search by name or vendor…" />
        </div>
        {categories.length > 0 && (
          <div className="picker-chips">
            <Chip text="All" selected={category === null} onClick={() => setCategory(null)} />
            {categories.map((c) => (
              <Chip key={c} text={c} selected={category === c} onClick={() => setCategory(category === c ? null : c)} />
            ))}
          </div>
        )}
      </div>
      <div className="picker-list">
        {shown.length === 0 ? (
          <div className="picker-empty">
            {candidates.length === 0 ? 'No FX plugins found on your machines. Run a Scan first.' : 'No plugins match the filter.'}
          </div>
        ) : (
          shown.map((c) => <PickerRow key={c.bundleIdentifier} candidate={c} adding={adding} onAdd={() => add(c.bundleIdentifier)} />)
        )}
      </div>
      {error && (
        <div role="alert" className="picker-error">
          {error}
        </div>
      )}
    </Dialog>
  );
}
