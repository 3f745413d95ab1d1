// The editor of one chain: name, type and description, the sortable grid of its plug-ins, the
// notes panel of an item, the picker and the delete confirmation (the edits are in
// useChainEditing).
import { useEffect, useState } from 'react';
import { useSnapshot } from 'valtio';
import { closestCenter, DndContext, KeyboardSensor, PointerSensor, useSensor, useSensors } from '@dnd-kit/core';
import { rectSortingStrategy, SortableContext, sortableKeyboardCoordinates } from '@dnd-kit/sortable';
import { Pencil, Plus, Trash2 } from 'lucide-react';
import { invoke } from '../bridge';
import type { ChainDetail, ChainItem, ChainSummary } from '../records';
import { appStore } from '../store';
import ConfirmDialog from '../widgets/ConfirmDialog';
import AddPluginToChainModal from './AddPluginToChainModal';
import ChainItemCard from './ChainItemCard';
import ChainItemPanel from './ChainItemPanel';
import { CHAIN_TYPES } from './chainTypes';
import { useChainDescription, useChainItems, useChainRename, useChainType } from './useChainEditing';
import './chains.css';

export interface ChainEditorProps {
  chain: ChainDetail;
  onSummaryUpdated: (summary: ChainSummary) => void;
  onDeleted: (id: number) => void;
}

/** Installed on this computer: always without a library, else on the current machine. */
function useInstalled(): (bundleIdentifier: string) => boolean {
  const s = useSnapshot(appStore);
  if (!s.cache) return () => true;
  const here = s.cache.machines.find((m) => m.id === s.currentMachineId);
  const ids = new Set(here ? here.plugins.map((p) => p.bundle_identifier) : []);
  return (b) => ids.has(b);
}

function ChainName({ name, rename }: { name: string; rename: ReturnType<typeof useChainRename> }) {
  return (
    <div className="chain-name">
      {rename.renaming ? (
        <input
          autoFocus
          aria-label="Chain name"
          value={rename.text}
          onChange={(e) => rename.setText(e.target.value)}
          onBlur={rename.commit}
          onKeyDown={(e) => {
            if (e.key === 'Enter') rename.commit();
            else if (e.key === 'Escape') rename.cancel();
          }}
        />
      ) : (
        <>
          <h2>{name}</h2>
          <button title="Rename" aria-label="Rename" onClick={rename.start} className="chain-rename">
            <Pencil size={14} />
          </button>
        </>
      )}
    </div>
  );
}

/** The segmented choice of the chain's type; the chosen one takes its type's colours. */
function ChainTypePicker({ type, onChange }: { type: string; onChange: (type: string) => void }) {
  return (
    <div role="group" aria-label="Chain type" className="chain-type-picker">
      {CHAIN_TYPES.map((t) => {
        const on = t.type === type;
        return (
          <button
            key={t.type}
            aria-pressed={on}
            onClick={() => onChange(t.type)}
            style={on ? { color: t.color, background: t.background, boxShadow: `inset 0 0 0 1px ${t.border}` } : undefined}
          >
            {t.label}
          </button>
        );
      })}
    </div>
  );
}

interface ChainGridProps {
  items: readonly ChainItem[];
  installed: (bundleIdentifier: string) => boolean;
  onOpen: (id: number) => void;
  onRemove: (id: number) => void;
  onAdd: () => void;
  onDragEnd: ReturnType<typeof useChainItems>['dragEnd'];
}

/** The sortable grid of the chain's plug-ins, dragged by pointer or keyboard, with the add tile. */
function ChainGrid({ items, installed, onOpen, onRemove, onAdd, onDragEnd }: ChainGridProps) {
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 6 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  return (
    <div className="chain-grid-scroll">
      <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
        <SortableContext items={items.map((i) => i.id)} strategy={rectSortingStrategy}>
          <div className="chain-grid">
            {items.map((item) => (
              <ChainItemCard
                key={item.id}
                item={item}
                installed={installed(item.plugin.bundleIdentifier)}
                onClick={() => onOpen(item.id)}
                onDelete={() => onRemove(item.id)}
              />
            ))}
            <button className="add-plugin-tile" onClick={onAdd}>
              <Plus size={28} />
              Add plugin
            </button>
          </div>
        </SortableContext>
      </DndContext>
      {items.length === 0 && <div className="chain-empty">Chain is empty — click "Add plugin" to add your first FX plugin.</div>}
    </div>
  );
}

export default function ChainEditor({ chain, onSummaryUpdated, onDeleted }: ChainEditorProps) {
  const installed = useInstalled();
  const rename = useChainRename(chain, onSummaryUpdated);
  const description = useChainDescription(chain, onSummaryUpdated);
  const changeType = useChainType(chain, onSummaryUpdated);
  const items = useChainItems(chain, onSummaryUpdated);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [openItemId, setOpenItemId] = useState<number | null>(null);

  useEffect(() => setOpenItemId(null), [chain.id, chain.description]);

  const itemAdded = (item: ChainItem) => {
    items.added(item);
    setPickerOpen(false);
  };

  const deleteChain = async () => {
    setDeleting(true);
    try {
      await invoke('chain_delete', { chainId: chain.id });
      onDeleted(chain.id);
    } catch {
      // The chain simply stays.
    } finally {
      setDeleting(false);
      setConfirmOpen(false);
    }
  };

  const openItem = chain.items.find((i) => i.id === openItemId) ?? null;

  return (
    <div data-testid="ChainEditor" className="chain-editor">
      <div className="chain-editor-head">
        <div className="chain-editor-title-row">
          <ChainName name={chain.name} rename={rename} />
          <ChainTypePicker type={chain.type} onChange={changeType} />
          <button title="Delete chain" aria-label="Delete chain" className="chain-delete" onClick={() => setConfirmOpen(true)}>
            <Trash2 size={15} />
          </button>
        </div>
        <textarea
          rows={2}
          aria-label="Chain description"
          value={description.text}
          onChange={(e) => description.change(e.target.value)}
          placeholder="Chain description (what it's for, how to use it, notes…)"
          className="chain-description"
        />
      </div>
      <ChainGrid
        items={chain.items}
        installed={installed}
        onOpen={setOpenItemId}
        onRemove={items.remove}
        onAdd={() => setPickerOpen(true)}
        onDragEnd={items.dragEnd}
      />
      {pickerOpen && <AddPluginToChainModal chainId={chain.id} onAdded={itemAdded} onClose={() => setPickerOpen(false)} />}
      {openItem && <ChainItemPanel item={openItem} chainId={chain.id} onClose={() => setOpenItemId(null)} onNotesChange={items.notesSaved} />}
      {confirmOpen && (
        <ConfirmDialog
          title="Delete chain?"
          message={`Chain "${chain.name}" and all ${chain.items.length} of its plugins will be deleted permanently.`}
          confirmText="Delete"
          cancelText="Cancel"
          danger
          busy={deleting}
          onConfirm={deleteChain}
          onCancel={() => {
            if (!deleting) setConfirmOpen(false);
          }}
        />
      )}
    </div>
  );
}
