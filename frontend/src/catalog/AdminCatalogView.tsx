// The catalog moderation screen for administrators: the entries of one status, 50 at a time
// with more as the list scrolls, as rows or cards, and the detail panel of the selected one.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useSnapshot } from 'valtio';
import { LayoutGrid, List, Lock, RefreshCw } from 'lucide-react';
import { invoke } from '../bridge';
import type { CatalogEntry } from '../records';
import { appStore } from '../store';
import LoadingOverlay from '../widgets/LoadingOverlay';
import Spinner from '../widgets/Spinner';
import CatalogDetailPanel from './CatalogDetailPanel';
import { CatalogCard, CatalogRow } from './CatalogEntryViews';
import { STATUSES, statusInfo, type CatalogFilter } from './catalogStatus';
import './catalog.css';

export const PAGE_SIZE = 50;

function AccessDenied() {
  return (
    <div data-testid="AdminCatalogView" style={{ flex: 1, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 10, color: 'var(--text-muted)' }}>
      <Lock size={36} />
      <div style={{ fontSize: 18, fontWeight: 700, color: 'var(--text)' }}>Access Denied</div>
      <div style={{ fontSize: 13 }}>This section is only available to administrators.</div>
    </div>
  );
}

function pageArgs(filter: CatalogFilter, offset: number) {
  return filter === 'ALL' ? { limit: PAGE_SIZE, offset } : { status: filter, limit: PAGE_SIZE, offset };
}

function CatalogEmptyState({ filter }: { filter: CatalogFilter }) {
  const s = statusInfo(filter)!;
  return (
    <div style={{ padding: '64px 20px', display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 10, textAlign: 'center' }}>
      <s.Icon size={40} color={s.color} style={{ opacity: 0.35 }} />
      <div style={{ fontSize: 15, fontWeight: 700 }}>{s.emptyTitle}</div>
      <div style={{ fontSize: 13, color: 'var(--text-muted)', maxWidth: 260 }}>{s.emptyText}</div>
    </div>
  );
}

function CatalogAdmin() {
  const [entries, setEntries] = useState<CatalogEntry[]>([]);
  const [more, setMore] = useState(true);
  const [loading, setLoading] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState<CatalogFilter>('PENDING');
  const [selected, setSelected] = useState<CatalogEntry | null>(null);
  const [layout, setLayout] = useState<'list' | 'cards'>('list');
  const [ready, setReady] = useState(0);
  // What the observer's callback reads: the latest values, not those of its render.
  const state = useRef({ entries, more, loading, loadingMore, ready: false, fetching: false, nextOffset: 0, page: 0, filter });
  state.current.entries = entries;
  state.current.filter = filter;
  const marker = useRef<HTMLDivElement>(null);

  const firstPage = useCallback(async (clearSelection: boolean) => {
    const st = state.current;
    const page = ++st.page;
    if (clearSelection) setSelected(null);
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
      if (page === st.page) setError(String(e));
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

  const updated = (entry: CatalogEntry) => {
    const next = state.current.entries.map((e) => (e.bundleIdentifier === entry.bundleIdentifier ? entry : e));
    state.current.entries = next;
    setEntries(next);
    setSelected(entry);
  };
  const select = (entry: CatalogEntry) => setSelected(selected?.bundleIdentifier === entry.bundleIdentifier ? null : entry);

  let content;
  if (error !== null) content = <div style={{ padding: 20, fontSize: 13, color: '#ef4444' }}>{error}</div>;
  else if (loading) content = <LoadingOverlay message="Loading catalog…" subtitle="Fetching plugins from the server" />;
  else
    content = (
      <div style={{ flex: 1, overflowY: 'auto' }}>
        {entries.length === 0 ? (
          <CatalogEmptyState filter={filter} />
        ) : layout === 'cards' ? (
          <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(220px, 1fr))', gap: 12, padding: 16 }}>
            {entries.map((e) => (
              <CatalogCard key={e.bundleIdentifier} entry={e} selected={selected?.bundleIdentifier === e.bundleIdentifier} onClick={() => select(e)} />
            ))}
          </div>
        ) : (
          <div>
            {entries.map((e, i) => (
              <CatalogRow key={e.bundleIdentifier} entry={e} index={i} selected={selected?.bundleIdentifier === e.bundleIdentifier} onClick={() => select(e)} />
            ))}
          </div>
        )}
        <div ref={marker} data-testid="catalog-more-marker" style={{ height: 1 }} />
        {loadingMore && (
          <div style={{ display: 'flex', justifyContent: 'center', padding: 12 }}>
            <Spinner size={20} speed="0.7s" />
          </div>
        )}
        {!more && entries.length > 0 && (
          <div style={{ padding: '12px 0 20px', textAlign: 'center', fontSize: 12, color: 'var(--text-muted)' }}>
            {entries.length} {entries.length === 1 ? 'plugin' : 'plugins'} total
          </div>
        )}
      </div>
    );

  const toggle = (on: boolean) => ({
    display: 'flex',
    padding: 6,
    background: on ? 'var(--accent)' : 'transparent',
    color: on ? '#fff' : 'var(--text-muted)',
  });
  return (
    <div data-testid="AdminCatalogView" style={{ flex: 1, display: 'flex', flexDirection: 'column', minHeight: 0, height: '100%' }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 6, padding: '10px 16px', background: 'var(--surface)', borderBottom: '1px solid var(--border)' }}>
        {STATUSES.map((s) => {
          const on = s.value === filter;
          return (
            <button
              key={s.value}
              role="tab"
              aria-selected={on}
              title={s.label}
              onClick={() => setFilter(s.value)}
              style={{
                display: 'inline-flex',
                alignItems: 'center',
                gap: 6,
                padding: '6px 12px',
                fontSize: 13,
                borderRadius: 'var(--radius)',
                color: on ? s.color : 'var(--text-muted)',
                background: on ? 'var(--surface-2)' : 'transparent',
                border: `1px solid ${on ? 'var(--border)' : 'transparent'}`,
              }}
            >
              <s.Icon size={13} /> {s.label}
            </button>
          );
        })}
        <div style={{ marginLeft: 'auto', display: 'flex', alignItems: 'center', gap: 8 }}>
          <div style={{ display: 'flex', border: '1px solid var(--border)', borderRadius: 'var(--radius)', overflow: 'hidden' }}>
            <button title="List view" aria-label="List view" aria-pressed={layout === 'list'} onClick={() => setLayout('list')} style={toggle(layout === 'list')}>
              <List size={15} />
            </button>
            <button title="Card view" aria-label="Card view" aria-pressed={layout === 'cards'} onClick={() => setLayout('cards')} style={toggle(layout === 'cards')}>
              <LayoutGrid size={15} />
            </button>
          </div>
          <button
            title="Refresh"
            aria-label="Refresh"
            disabled={loading}
            onClick={() => void firstPage(false)}
            style={{ display: 'flex', padding: 6, borderRadius: 'var(--radius)', background: 'transparent', color: 'var(--text-muted)', border: '1px solid var(--border)' }}
          >
            <RefreshCw size={15} style={{ animation: loading ? 'spin 1s linear infinite' : undefined }} />
          </button>
        </div>
      </div>
      <div style={{ flex: 1, display: 'flex', flexDirection: 'column', minHeight: 0, position: 'relative' }}>{content}</div>
      {selected && <CatalogDetailPanel key={selected.bundleIdentifier} entry={selected} onClose={() => setSelected(null)} onUpdated={updated} />}
    </div>
  );
}

export default function AdminCatalogView() {
  const { profile } = useSnapshot(appStore);
  return profile?.role === 'ADMIN' ? <CatalogAdmin /> : <AccessDenied />;
}
