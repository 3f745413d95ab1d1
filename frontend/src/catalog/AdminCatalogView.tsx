// The catalog moderation screen for administrators: the entries of one status, 50 at a time
// with more as the list scrolls, as rows or cards, and the detail panel of the selected one.
import { useState, type RefObject } from 'react';
import { useSnapshot } from 'valtio';
import { Lock } from 'lucide-react';
import type { CatalogEntry } from '../records';
import { appStore } from '../store';
import LoadingOverlay from '../widgets/LoadingOverlay';
import Spinner from '../widgets/Spinner';
import CatalogDetailPanel from './CatalogDetailPanel';
import { CatalogCard, CatalogRow } from './CatalogEntryViews';
import CatalogToolbar, { type CatalogLayout } from './CatalogToolbar';
import { statusInfo, type CatalogFilter } from './catalogStatus';
import { useCatalogPages } from './useCatalogPages';
import './catalog.css';

function AccessDenied() {
  return (
    <div data-testid="AdminCatalogView" className="catalog-denied">
      <Lock size={36} />
      <div className="catalog-denied-title">Access Denied</div>
      <div className="catalog-denied-text">This section is only available to administrators.</div>
    </div>
  );
}

function CatalogEmptyState({ filter }: { filter: CatalogFilter }) {
  const s = statusInfo(filter)!;
  return (
    <div className="catalog-empty">
      <s.Icon size={40} color={s.color} className="catalog-empty-icon" />
      <div className="catalog-empty-title">{s.emptyTitle}</div>
      <div className="catalog-empty-text">{s.emptyText}</div>
    </div>
  );
}

interface CatalogEntriesProps {
  entries: CatalogEntry[];
  filter: CatalogFilter;
  layout: CatalogLayout;
  selectedId: string | null;
  onSelect: (entry: CatalogEntry) => void;
  marker: RefObject<HTMLDivElement>;
  loadingMore: boolean;
  more: boolean;
}

/** The scrolling list of entries, the marker that asks for more, and the count at its end. */
function CatalogEntries({ entries, filter, layout, selectedId, onSelect, marker, loadingMore, more }: CatalogEntriesProps) {
  return (
    <div className="catalog-scroll">
      {entries.length === 0 ? (
        <CatalogEmptyState filter={filter} />
      ) : layout === 'cards' ? (
        <div className="catalog-grid">
          {entries.map((e) => (
            <CatalogCard key={e.bundleIdentifier} entry={e} selected={selectedId === e.bundleIdentifier} onClick={() => onSelect(e)} />
          ))}
        </div>
      ) : (
        <div>
          {entries.map((e) => (
            <CatalogRow key={e.bundleIdentifier} entry={e} selected={selectedId === e.bundleIdentifier} onClick={() => onSelect(e)} />
          ))}
        </div>
      )}
      <div ref={marker} data-testid="catalog-more-marker" className="catalog-more-marker" />
      {loadingMore && (
        <div className="catalog-more-spinner">
          <Spinner size={20} speed="0.7s" />
        </div>
      )}
      {!more && entries.length > 0 && (
        <div className="catalog-total">
          {entries.length} {entries.length === 1 ? 'plugin' : 'plugins'} total
        </div>
      )}
    </div>
  );
}

function CatalogAdmin() {
  const [filter, setFilter] = useState<CatalogFilter>('PENDING');
  const [selected, setSelected] = useState<CatalogEntry | null>(null);
  const [layout, setLayout] = useState<CatalogLayout>('list');
  const pages = useCatalogPages(filter, () => setSelected(null));

  const updated = (entry: CatalogEntry) => {
    pages.replace(entry);
    setSelected(entry);
  };
  const select = (entry: CatalogEntry) => setSelected(selected?.bundleIdentifier === entry.bundleIdentifier ? null : entry);

  let content;
  if (pages.error !== null) content = <div className="catalog-error">{pages.error}</div>;
  else if (pages.loading) content = <LoadingOverlay message="Loading catalog…" subtitle="Fetching plugins from the server" />;
  else
    content = (
      <CatalogEntries
        entries={pages.entries}
        filter={filter}
        layout={layout}
        selectedId={selected?.bundleIdentifier ?? null}
        onSelect={select}
        marker={pages.marker}
        loadingMore={pages.loadingMore}
        more={pages.more}
      />
    );

  return (
    <div data-testid="AdminCatalogView" className="catalog-view">
      <CatalogToolbar filter={filter} onFilter={setFilter} layout={layout} onLayout={setLayout} loading={pages.loading} onRefresh={pages.refresh} />
      <div className="catalog-content">{content}</div>
      {selected && <CatalogDetailPanel key={selected.bundleIdentifier} entry={selected} onClose={() => setSelected(null)} onUpdated={updated} />}
    </div>
  );
}

export default function AdminCatalogView() {
  const { profile } = useSnapshot(appStore);
  return profile?.role === 'ADMIN' ? <CatalogAdmin /> : <AccessDenied />;
}
