// The editor of one chain: name, type and description, the sortable grid of its plug-ins, the
// notes panel of an item, the picker and the delete confirmation. Removal and reordering show at
// once and come back when the service refuses; other edits show when the answer arrives, applied
// to the chain on screen at that moment.
import { useEffect, useRef, useState } from 'react';
import { useSnapshot } from 'valtio';
import { closestCenter, DndContext, KeyboardSensor, PointerSensor, useSensor, useSensors, type DragEndEvent } from '@dnd-kit/core';
import { rectSortingStrategy, SortableContext, sortableKeyboardCoordinates } from '@dnd-kit/sortable';
import { Pencil, Plus, Trash2 } from 'lucide-react';
import { invoke } from '../bridge';
import type { ChainDetail, ChainItem, ChainSummary } from '../records';
import { appStore } from '../store';
import ConfirmDialog from '../widgets/ConfirmDialog';
import AddPluginToChainModal from './AddPluginToChainModal';
import ChainItemCard from './ChainItemCard';
import ChainItemPanel from './ChainItemPanel';
import { movedItems, summaryOf, withoutItem } from './chainEdits';
import { CHAIN_TYPES } from './chainTypes';
import './chains.css';

export const DESCRIPTION_SAVE_MS = 600;
const ERROR = '#ef4444';

export interface ChainEditorProps {
  chain: ChainDetail;
  onSummaryUpdated: (summary: ChainSummary) => void;
  onDeleted: (id: number) => void;
}

function plain<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

/** The chain on screen when it is still chain `id`. */
function current(id: number): ChainDetail | null {
  const c = appStore.selectedChain;
  return c && c.id === id ? c : null;
}

/** Replaces keys of chain `id` on screen, when it is still on screen. */
function patch(id: number, change: (c: ChainDetail) => Partial<ChainDetail>): void {
  const c = current(id);
  if (c) appStore.selectedChain = { ...plain(c), ...change(c) };
}

/** Installed on this computer: always without a library, else on the current machine. */
function useInstalled(): (bundleIdentifier: string) => boolean {
  const s = useSnapshot(appStore);
  if (!s.cache) return () => true;
  const here = s.cache.machines.find((m) => m.id === s.currentMachineId);
  const ids = new Set(here ? here.plugins.map((p) => p.bundle_identifier) : []);
  return (b) => ids.has(b);
}

export default function ChainEditor({ chain, onSummaryUpdated, onDeleted }: ChainEditorProps) {
  const installed = useInstalled();
  const [renaming, setRenaming] = useState(false);
  const [nameText, setNameText] = useState(chain.name);
  const renameCancelled = useRef(false);
  const renameSending = useRef(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [openItemId, setOpenItemId] = useState<number | null>(null);
  const [descText, setDescText] = useState(chain.description ?? '');
  const descTextRef = useRef(descText);
  const descTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const descSent = useRef<string | null>(null);
  const keptItems = useRef<ChainItem[] | null>(null);
  const shownId = useRef(chain.id);

  useEffect(() => {
    const otherChain = shownId.current !== chain.id;
    shownId.current = chain.id;
    setOpenItemId(null);
    const stored = chain.description ?? '';
    // Text typed since the last save was sent stays; a new chain always shows its own.
    const typedSince = descTimer.current !== null || (descSent.current !== null && descTextRef.current !== descSent.current);
    if (otherChain || !typedSince) {
      descTextRef.current = stored;
      setDescText(stored);
      if (otherChain) descSent.current = null;
    }
    if (otherChain) {
      setNameText(chain.name);
      setRenaming(false);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chain.id, chain.description]);

  const report = (summary: ChainSummary) => onSummaryUpdated(summary);

  const startRename = () => {
    renameCancelled.current = false;
    setNameText(chain.name);
    setRenaming(true);
  };
  const endRename = (name: string) => {
    setNameText(name);
    setRenaming(false);
  };
  const commitRename = async () => {
    if (renameCancelled.current || renameSending.current) return;
    const id = chain.id;
    const name = nameText.trim();
    if (name === '' || name === chain.name) return endRename(chain.name);
    renameSending.current = true;
    try {
      const answer = await invoke<ChainSummary>('chain_update', { chainId: id, name });
      patch(id, () => ({ name: answer.name, updatedAt: answer.updatedAt }));
      report(answer);
      endRename(answer.name);
    } catch {
      endRename(current(id)?.name ?? chain.name);
    } finally {
      renameSending.current = false;
    }
  };

  const changeType = async (type: string) => {
    if (type === chain.type) return;
    const id = chain.id;
    try {
      const answer = await invoke<ChainSummary>('chain_update', { chainId: id, chainType: type });
      patch(id, () => ({ type: answer.type, updatedAt: answer.updatedAt }));
      report(answer);
    } catch {
      // The type stays as stored.
    }
  };

  const changeDescription = (value: string) => {
    descTextRef.current = value;
    setDescText(value);
    if (descTimer.current) clearTimeout(descTimer.current);
    const id = chain.id;
    const before = chain.description;
    descTimer.current = setTimeout(() => {
      descTimer.current = null;
      descSent.current = value;
      // A blanked description is sent as the empty text, so the stored one is cleared.
      const description = value.trim() === '' ? '' : value;
      invoke<ChainSummary>('chain_update', { chainId: id, description }).then(
        (answer) => {
          if (answer.description !== before) patch(id, () => ({ description: answer.description, updatedAt: answer.updatedAt }));
          report(answer);
        },
        () => {},
      );
    }, DESCRIPTION_SAVE_MS);
  };

  const removeItem = async (itemId: number) => {
    const id = chain.id;
    const kept = plain(chain.items) as ChainItem[];
    patch(id, (c) => ({ items: withoutItem(plain(c.items), itemId) }));
    try {
      await invoke('chain_delete_item', { chainId: id, itemId });
      const c = current(id) ?? chain;
      report(summaryOf(c, kept.length - 1));
    } catch {
      patch(id, () => ({ items: kept }));
    }
  };

  const itemAdded = (item: ChainItem) => {
    const id = chain.id;
    const c = current(id) ?? chain;
    const before = c.items.length;
    patch(id, (cur) => ({ items: [...plain(cur.items), item] }));
    report(summaryOf(c, before + 1));
    setPickerOpen(false);
  };

  const notesSaved = (itemId: number, notes: string | null) => {
    patch(chain.id, (c) => ({ items: plain(c.items).map((i) => (i.id === itemId ? { ...i, notes } : i)) }));
  };

  const dragEnd = async ({ active, over }: Pick<DragEndEvent, 'active' | 'over'>) => {
    const id = chain.id;
    const next = movedItems(plain(chain.items) as ChainItem[], Number(active.id), over ? Number(over.id) : null);
    if (!next) return;
    const kept = plain(chain.items) as ChainItem[];
    keptItems.current = kept;
    patch(id, () => ({ items: next }));
    try {
      await invoke('chain_reorder', { chainId: id, itemIds: next.map((i) => i.id) });
    } catch {
      patch(id, () => ({ items: keptItems.current ?? kept }));
    }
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

  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 6 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const openItem = chain.items.find((i) => i.id === openItemId) ?? null;

  return (
    <div data-testid="ChainEditor" style={{ flex: 1, display: 'flex', flexDirection: 'column', minHeight: 0 }}>
      <div style={{ padding: '18px 20px 12px', display: 'flex', flexDirection: 'column', gap: 12, borderBottom: '1px solid var(--border)' }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
          <div style={{ flex: 1, minWidth: 0, display: 'flex', alignItems: 'center', gap: 8 }}>
            {renaming ? (
              <input
                autoFocus
                aria-label="Chain name"
                value={nameText}
                onChange={(e) => setNameText(e.target.value)}
                onBlur={commitRename}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') commitRename();
                  else if (e.key === 'Escape') {
                    renameCancelled.current = true;
                    endRename(chain.name);
                  }
                }}
                style={{ flex: 1, minWidth: 0, fontSize: 18, fontWeight: 700, padding: '4px 8px', background: 'var(--surface-2)', color: 'var(--text)', border: '1px solid var(--accent)', borderRadius: 'var(--radius)' }}
              />
            ) : (
              <>
                <h2 style={{ margin: 0, fontSize: 18, fontWeight: 700, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{chain.name}</h2>
                <button title="Rename" aria-label="Rename" onClick={startRename} style={{ display: 'flex', padding: 4, background: 'transparent', color: 'var(--text-muted)' }}>
                  <Pencil size={14} />
                </button>
              </>
            )}
          </div>
          <div role="group" aria-label="Chain type" style={{ display: 'flex', border: '1px solid var(--border)', borderRadius: 8, overflow: 'hidden' }}>
            {CHAIN_TYPES.map((t) => {
              const on = t.type === chain.type;
              return (
                <button
                  key={t.type}
                  aria-pressed={on}
                  onClick={() => changeType(t.type)}
                  style={{
                    padding: '6px 10px',
                    fontSize: 10,
                    fontWeight: 700,
                    letterSpacing: '0.05em',
                    color: on ? t.color : 'var(--text-muted)',
                    background: on ? t.background : 'transparent',
                    boxShadow: on ? `inset 0 0 0 1px ${t.border}` : undefined,
                  }}
                >
                  {t.label}
                </button>
              );
            })}
          </div>
          <button
            title="Delete chain"
            aria-label="Delete chain"
            className="chain-delete"
            onClick={() => setConfirmOpen(true)}
            style={{ display: 'flex', padding: 7, borderRadius: 8, color: ERROR, background: 'transparent', border: '1px solid rgba(239,68,68,0.35)' }}
          >
            <Trash2 size={15} />
          </button>
        </div>
        <textarea
          rows={2}
          aria-label="Chain description"
          value={descText}
          onChange={(e) => changeDescription(e.target.value)}
          placeholder="Chain description (what it's for, how to use it, notes…)"
          style={{
            minHeight: 56,
            maxHeight: 220,
            resize: 'vertical',
            padding: '8px 10px',
            fontSize: 13,
            lineHeight: 1.5,
            fontFamily: 'inherit',
            background: 'var(--surface-2)',
            color: 'var(--text)',
            border: '1px solid var(--border)',
            borderRadius: 'var(--radius)',
          }}
        />
      </div>
      <div style={{ flex: 1, overflowY: 'auto', padding: 20 }}>
        <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={dragEnd}>
          <SortableContext items={chain.items.map((i) => i.id)} strategy={rectSortingStrategy}>
            <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(380px, 1fr))', gap: 12 }}>
              {chain.items.map((item) => (
                <ChainItemCard
                  key={item.id}
                  item={item as ChainItem}
                  installed={installed(item.plugin.bundleIdentifier)}
                  onClick={() => setOpenItemId(item.id)}
                  onDelete={() => removeItem(item.id)}
                />
              ))}
              <button
                className="add-plugin-tile"
                onClick={() => setPickerOpen(true)}
                style={{ minHeight: 240, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 8, borderRadius: 10, background: 'transparent', fontSize: 14 }}
              >
                <Plus size={28} />
                Add plugin
              </button>
            </div>
          </SortableContext>
        </DndContext>
        {chain.items.length === 0 && (
          <div style={{ marginTop: 14, fontSize: 13, color: 'var(--text-muted)' }}>Chain is empty — click "Add plugin" to add your first FX plugin.</div>
        )}
      </div>
      {pickerOpen && <AddPluginToChainModal chainId={chain.id} onAdded={itemAdded} onClose={() => setPickerOpen(false)} />}
      {openItem && (
        <ChainItemPanel item={openItem as ChainItem} chainId={chain.id} onClose={() => setOpenItemId(null)} onNotesChange={notesSaved} />
      )}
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
