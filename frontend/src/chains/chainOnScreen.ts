// The chain the editor shows lives in the store (`selectedChain`); an answer that arrives late
// applies to it only while it is still the same chain.
import { appStore } from '../store';
import type { ChainDetail } from '../records';

export function plain<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

/** The chain on screen when it is still chain `id`. */
export function current(id: number): ChainDetail | null {
  const c = appStore.selectedChain;
  return c && c.id === id ? c : null;
}

/** Replaces keys of chain `id` on screen, when it is still on screen. */
export function patch(id: number, change: (c: ChainDetail) => Partial<ChainDetail>): void {
  const c = current(id);
  if (c) appStore.selectedChain = { ...plain(c), ...change(c) };
}
