// A catalog entry as a card of the grid or as a row of the list; Tab reaches it and Enter or
// Space selects it, as a click does.
import { Upload } from 'lucide-react';
import type { CatalogEntry } from '../records';
import Picture from '../widgets/Picture';
import { CatalogStatusBadge, dateAdded } from './catalogStatus';
import { pressable } from '../widgets/keys';
import '../widgets/widgets.css';

export interface CatalogEntryViewProps {
  entry: CatalogEntry;
  selected: boolean;
  onClick: () => void;
}

export function CatalogCard({ entry, selected, onClick }: CatalogEntryViewProps) {
  return (
    <div
      role="button"
      data-testid="catalog-card"
      data-row=""
      aria-current={selected || undefined}
      className={selected ? 'catalog-card selected' : 'catalog-card'}
      onClick={onClick}
      {...pressable(onClick)}
    >
      <div className="catalog-card-image">
        {entry.imageUrl ? (
          <Picture src={entry.imageUrl} alt="" fallback={<Upload size={22} color="var(--border)" />} />
        ) : (
          <Upload size={22} color="var(--border)" />
        )}
        <span className="catalog-card-badge">
          <CatalogStatusBadge status={entry.status} size="sm" overlay />
        </span>
      </div>
      <div className="catalog-card-text">
        <div className="catalog-card-name">{entry.name ?? entry.bundleIdentifier}</div>
        <div className="catalog-card-vendor">{entry.vendor ?? '—'}</div>
        {entry.description && <div className="catalog-card-description">{entry.description}</div>}
      </div>
    </div>
  );
}

export function CatalogRow({ entry, selected, onClick }: CatalogEntryViewProps) {
  return (
    <div
      role="button"
      data-testid="catalog-row"
      data-row=""
      aria-current={selected || undefined}
      className={selected ? 'catalog-row selected' : 'catalog-row'}
      onClick={onClick}
      {...pressable(onClick)}
    >
      <span className="thumb">
        {entry.imageUrl ? (
          <Picture src={entry.imageUrl} alt="" fallback={<Upload size={16} color="var(--border)" />} />
        ) : (
          <Upload size={16} color="var(--border)" />
        )}
      </span>
      <span className="catalog-row-text">
        <span className="catalog-row-name">{entry.name ?? entry.bundleIdentifier}</span>
        <span className="catalog-row-vendor">{entry.vendor ?? '—'}</span>
      </span>
      <span className="catalog-row-date">{dateAdded(entry.createdAt)}</span>
      <span className="catalog-row-status">
        <CatalogStatusBadge status={entry.status} />
      </span>
    </div>
  );
}
