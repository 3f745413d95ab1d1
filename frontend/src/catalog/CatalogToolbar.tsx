// The bar above the catalog: the status tabs, the list or card layout and the refresh button.
import { LayoutGrid, List, RefreshCw } from 'lucide-react';
import { STATUSES, type CatalogFilter } from './catalogStatus';

export type CatalogLayout = 'list' | 'cards';

export interface CatalogToolbarProps {
  filter: CatalogFilter;
  onFilter: (filter: CatalogFilter) => void;
  layout: CatalogLayout;
  onLayout: (layout: CatalogLayout) => void;
  loading: boolean;
  onRefresh: () => void;
}

export default function CatalogToolbar({ filter, onFilter, layout, onLayout, loading, onRefresh }: CatalogToolbarProps) {
  return (
    <div className="catalog-toolbar">
      {STATUSES.map((s) => {
        const on = s.value === filter;
        return (
          <button
            key={s.value}
            role="tab"
            aria-selected={on}
            title={s.label}
            onClick={() => onFilter(s.value)}
            className={on ? 'catalog-tab on' : 'catalog-tab'}
            style={on ? { color: s.color } : undefined}
          >
            <s.Icon size={13} /> {s.label}
          </button>
        );
      })}
      <div className="catalog-toolbar-end">
        <div className="catalog-layouts">
          <button title="List view" aria-label="List view" aria-pressed={layout === 'list'} onClick={() => onLayout('list')}>
            <List size={15} />
          </button>
          <button title="Card view" aria-label="Card view" aria-pressed={layout === 'cards'} onClick={() => onLayout('cards')}>
            <LayoutGrid size={15} />
          </button>
        </div>
        <button title="Refresh" aria-label="Refresh" disabled={loading} onClick={onRefresh} className="catalog-refresh">
          <RefreshCw size={15} className={loading ? 'spinning' : undefined} />
        </button>
      </div>
    </div>
  );
}
