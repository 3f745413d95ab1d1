// The edits of the chain editor: the name, the description (saved a while after the last
// keystroke) and the items (removal, addition, notes, order). Removal and reordering show at
// once and come back when the service refuses; other edits show when the answer arrives.
import { useEffect, useRef, useState } from 'react';
import type { DragEndEvent } from '@dnd-kit/core';
import { invoke } from '../bridge';
import type { ChainDetail, ChainItem, ChainSummary } from '../records';
import { movedItems, summaryOf, withoutItem } from './chainEdits';
import { current, patch, plain } from './chainOnScreen';

export const DESCRIPTION_SAVE_MS = 600;

type Report = (summary: ChainSummary) => void;

/** Renaming in place: Enter or leaving the field sends the new name, Escape keeps the old. */
export function useChainRename(chain: ChainDetail, report: Report) {
  const [renaming, setRenaming] = useState(false);
  const [text, setText] = useState(chain.name);
  const cancelled = useRef(false);
  const sending = useRef(false);

  useEffect(() => {
    setText(chain.name);
    setRenaming(false);
    // Only another chain resets the field.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chain.id]);

  const start = () => {
    cancelled.current = false;
    setText(chain.name);
    setRenaming(true);
  };
  const end = (name: string) => {
    setText(name);
    setRenaming(false);
  };
  const commit = async () => {
    if (cancelled.current || sending.current) return;
    const id = chain.id;
    const name = text.trim();
    if (name === '' || name === chain.name) return end(chain.name);
    sending.current = true;
    try {
      const answer = await invoke<ChainSummary>('chain_update', { chainId: id, name });
      patch(id, () => ({ name: answer.name, updatedAt: answer.updatedAt }));
      report(answer);
      end(answer.name);
    } catch {
      end(current(id)?.name ?? chain.name);
    } finally {
      sending.current = false;
    }
  };
  const cancel = () => {
    cancelled.current = true;
    end(chain.name);
  };

  return { renaming, text, setText, start, commit, cancel };
}

/** The description field: saved DESCRIPTION_SAVE_MS after the last keystroke. */
export function useChainDescription(chain: ChainDetail, report: Report) {
  const [text, setText] = useState(chain.description ?? '');
  const textRef = useRef(text);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const sent = useRef<string | null>(null);
  const shownId = useRef(chain.id);

  useEffect(() => {
    const otherChain = shownId.current !== chain.id;
    shownId.current = chain.id;
    const stored = chain.description ?? '';
    // Text typed since the last save was sent stays; a new chain always shows its own.
    const typedSince = timer.current !== null || (sent.current !== null && textRef.current !== sent.current);
    if (otherChain || !typedSince) {
      textRef.current = stored;
      setText(stored);
      if (otherChain) sent.current = null;
    }
  }, [chain.id, chain.description]);

  const change = (value: string) => {
    textRef.current = value;
    setText(value);
    if (timer.current) clearTimeout(timer.current);
    const id = chain.id;
    const before = chain.description;
    timer.current = setTimeout(() => {
      timer.current = null;
      sent.current = value;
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

  return { text, change };
}

/** The chain's type, sent at once; it stays as stored when the service refuses. */
export function useChainType(chain: ChainDetail, report: Report) {
  return async (type: string) => {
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
}

/** The items: removal and reordering at once (undone on a refusal), additions and notes. */
export function useChainItems(chain: ChainDetail, report: Report) {
  const keptItems = useRef<ChainItem[] | null>(null);

  const remove = async (itemId: number) => {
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

  const added = (item: ChainItem) => {
    const id = chain.id;
    const c = current(id) ?? chain;
    const before = c.items.length;
    patch(id, (cur) => ({ items: [...plain(cur.items), item] }));
    report(summaryOf(c, before + 1));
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

  return { remove, added, notesSaved, dragEnd };
}
