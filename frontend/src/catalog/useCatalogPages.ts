// The catalog entries of one status, 50 at a time: the first page when the status changes or
// on refresh, a further page each time the marker under the list comes into view.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { errorText } from '../root/notify';
import type { CatalogEntry } from '../records';
import type { CatalogFilter } from './catalogStatus';

export const PAGE_SIZE = 50;

function pageArgs(filter: CatalogFilter, offset: number) {
  return filter === 'ALL' ? { limit: PAGE_SIZE, offset } : { status: filter, limit: PAGE_SIZE, offset };
}

export function useCatalogPages(filter: CatalogFilter, onFirstPage: () => void) {
  const [entries, setEntries] = useState<CatalogEntry[]>([]);
  const [more, setMore] = useState(true);
  const [loading, setLoading] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [ready, setReady] = useState(0);
  // What the observer's callback reads: the latest values, not those of its render.
  const state = useRef({ entries, more, loading, loadingMore, ready: false, fetching: false, nextOffset: 0, page: 0, filter });
  state.current.entries = entries;
  state.current.filter = filter;
  const marker = useRef<HTMLDivElement>(null);
  const latestOnFirstPage = useRef(onFirstPage);
  latestOnFirstPage.current = onFirstPage;

  const firstPage = useCallback(async (clearSelection: boolean) => {
    const st = state.current;
    const page = ++st.page;
    if (clearSelection) latestOnFirstPage.current();
    st.ready = false;
    st.loading = true;
    st.more = true;
    setLoading(true);
    setError(null);
    setEntries([]);
    setMore(true);
    try {
      const answer = await invoke<CatalogEntry[]>('admin_get_catalog', pageArgs(st.filter, 0));
      if (page !== st.page) return;
      setEntries(answer);
      st.entries = answer;
      st.nextOffset = PAGE_SIZE;
      st.more = answer.length === PAGE_SIZE;
      setMore(st.more);
    } catch (e) {
      if (page === st.page) setError(errorText(e));
    } finally {
      if (page === st.page) {
        st.loading = false;
        st.ready = true;
        setLoading(false);
        setReady(page);
      }
    }
  }, []);

  const furtherPage = useCallback(async () => {
    const st = state.current;
    if (!st.ready || st.fetching || !st.more || st.loading || st.loadingMore) return;
    const page = st.page;
    st.fetching = true;
    st.loadingMore = true;
    setLoadingMore(true);
    try {
      const answer = await invoke<CatalogEntry[]>('admin_get_catalog', pageArgs(st.filter, st.nextOffset));
      // A page asked for before the latest first page belongs to another list.
      if (page !== st.page) return;
      const listed = new Set(st.entries.map((e) => e.bundleIdentifier));
      const added = answer.filter((e) => !listed.has(e.bundleIdentifier) && listed.add(e.bundleIdentifier));
      st.entries = [...st.entries, ...added];
      setEntries(st.entries);
      st.nextOffset += PAGE_SIZE;
      st.more = answer.length === PAGE_SIZE;
      setMore(st.more);
    } catch {
      // Tried again the next time the marker comes into view.
    } finally {
      st.fetching = false;
      st.loadingMore = false;
      setLoadingMore(false);
    }
  }, []);

  useEffect(() => {
    void firstPage(true);
  }, [filter, firstPage]);

  // Observed afresh each time a first page has finished.
  useEffect(() => {
    const node = marker.current;
    if (!ready || !node || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver(
      (records) => {
        if (records.some((r) => r.isIntersecting)) void furtherPage();
      },
      { threshold: 0.1 },
    );
    observer.observe(node);
    return () => observer.disconnect();
  }, [ready, furtherPage]);

  /** Puts an entry changed by the detail panel in place of its old self. */
  const replace = (entry: CatalogEntry) => {
    const next = state.current.entries.map((e) => (e.bundleIdentifier === entry.bundleIdentifier ? entry : e));
    state.current.entries = next;
    setEntries(next);
  };

  return { entries, more, loading, loadingMore, error, marker, refresh: () => void firstPage(false), replace };
}
