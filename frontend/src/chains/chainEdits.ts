// Pure edits of a chain's items and the summaries the editor reports after them.
import type { ChainDetail, ChainItem, ChainSummary } from '../records';

function renumber(items: ChainItem[]): ChainItem[] {
  return items.map((item, position) => ({ ...item, position }));
}

export function withoutItem(items: ChainItem[], itemId: number): ChainItem[] {
  return renumber(items.filter((i) => i.id !== itemId));
}

/** The items with the dragged one moved to the target's place, or null when nothing moves. */
export function movedItems(items: ChainItem[], activeId: number, overId: number | null): ChainItem[] | null {
  if (overId === null || overId === activeId) return null;
  const from = items.findIndex((i) => i.id === activeId);
  const to = items.findIndex((i) => i.id === overId);
  if (from < 0 || to < 0) return null;
  const next = items.slice();
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return renumber(next);
}

/** A summary of the chain with a new item count, stamped now. */
export function summaryOf(chain: ChainDetail, itemsCount: number): ChainSummary {
  return {
    id: chain.id,
    name: chain.name,
    description: chain.description,
    type: chain.type,
    itemsCount,
    createdAt: chain.createdAt,
    updatedAt: new Date().toISOString(),
  };
}

/** Text that holds a non-blank character, else null. */
export function textOrNull(text: string): string | null {
  return text.trim() === '' ? null : text;
}
