// The bar above the comparison: the plug-in type tabs, the status filters with their counts and
// the search field.
import type { Ref } from 'react';
import { Search } from 'lucide-react';
import type { PluginType, RowCounts, StatusFilter } from './buildCompareRows';
import './CompareView.css';

export interface CompareToolbarProps {
  type: PluginType;
  onType: (type: PluginType) => void;
  filter: StatusFilter;
  onFilter: (filter: StatusFilter) => void;
  counts: RowCounts;
  search: string;
  onSearch: (text: string) => void;
  searchRef: Ref<HTMLInputElement>;
}

const TYPES = [
  ['fx', 'Plugins'],
  ['instrument', 'Instruments'],
] as const;

export default function CompareToolbar({ type, onType, filter, onFilter, counts, search, onSearch, searchRef }: CompareToolbarProps) {
  const filters = [
    ['all', `All (${counts.all})`],
    ['missing', `Missing (${counts.missing})`],
    ['version', `Version mismatch (${counts.version})`],
  ] as const;
  return (
    <div className="compare-toolbar">
      <div role="tablist" className="compare-tabs">
        {TYPES.map(([value, label]) => (
          <button key={value} type="button" role="tab" aria-selected={type === value} onClick={() => onType(value)}>
            {label}
          </button>
        ))}
      </div>
      <div className="compare-filters">
        {filters.map(([value, label]) => (
          <button key={value} type="button" aria-pressed={filter === value} onClick={() => onFilter(value)}>
            {label}
          </button>
        ))}
      </div>
      <div className="compare-search">
        <Search size={14} color="var(--text-muted)" />
        <input ref={searchRef} type="text" placeholder="Search…" value={search} onChange={(e) => onSearch(e.target.value)} />
      </div>
    </div>
  );
}
