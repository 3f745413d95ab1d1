// A catalog entry as a card of the grid or as a row of the list.
import { Upload } from 'lucide-react';
import type { CatalogEntry } from '../records';
import { CatalogStatusBadge, dateAdded } from './catalogStatus';

export interface CatalogEntryViewProps {
  entry: CatalogEntry;
  selected: boolean;
  onClick: () => void;
}

const ellipsis = { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' } as const;

export function CatalogCard({ entry, selected, onClick }: CatalogEntryViewProps) {
  return (
    <div
      role="button"
      data-testid="catalog-card"
      aria-current={selected || undefined}
      className={selected ? 'catalog-card selected' : 'catalog-card'}
      onClick={onClick}
      style={{ borderRadius: 10, overflow: 'hidden', cursor: 'pointer', display: 'flex', flexDirection: 'column' }}
    >
      <div style={{ position: 'relative', aspectRatio: '16 / 9', background: 'var(--surface-2)', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
        {entry.imageUrl ? <img src={entry.imageUrl} alt="" style={{ width: '100%', height: '100%', objectFit: 'cover' }} /> : <Upload size={22} color="var(--border)" />}
        <span style={{ position: 'absolute', top: 6, right: 6 }}>
          <CatalogStatusBadge status={entry.status} size="sm" overlay />
        </span>
      </div>
      <div style={{ padding: '10px 12px', display: 'flex', flexDirection: 'column', gap: 3, minWidth: 0 }}>
        <div style={{ fontSize: 13, fontWeight: 700, ...ellipsis }}>{entry.name ?? entry.bundleIdentifier}</div>
        <div style={{ fontSize: 12, color: 'var(--text-muted)', ...ellipsis }}>{entry.vendor ?? '—'}</div>
        {entry.description && (
          <div style={{ fontSize: 11, color: 'var(--text-dim)', display: '-webkit-box', WebkitLineClamp: 2, WebkitBoxOrient: 'vertical', overflow: 'hidden' }}>{entry.description}</div>
        )}
      </div>
    </div>
  );
}

export function CatalogRow({ entry, index, selected, onClick }: CatalogEntryViewProps & { index: number }) {
  return (
    <div
      role="button"
      data-testid="catalog-row"
      aria-current={selected || undefined}
      className={selected ? 'catalog-row selected' : 'catalog-row'}
      onClick={onClick}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 12,
        padding: '10px 16px 10px 13px',
        cursor: 'pointer',
        background: selected ? 'var(--surface-2)' : undefined,
        borderLeft: `3px solid ${selected ? 'var(--accent)' : 'transparent'}`,
        borderTop: index > 0 ? '1px solid var(--border)' : undefined,
      }}
    >
      <span style={{ width: 40, height: 40, flexShrink: 0, borderRadius: 6, overflow: 'hidden', background: 'var(--surface-2)', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
        {entry.imageUrl ? <img src={entry.imageUrl} alt="" style={{ width: '100%', height: '100%', objectFit: 'cover' }} /> : <Upload size={16} color="var(--border)" />}
      </span>
      <span style={{ flex: 1, minWidth: 0 }}>
        <span style={{ display: 'block', fontSize: 14, ...ellipsis }}>{entry.name ?? entry.bundleIdentifier}</span>
        <span style={{ display: 'block', fontSize: 12, color: 'var(--text-muted)', ...ellipsis }}>{entry.vendor ?? '—'}</span>
      </span>
      <span style={{ fontSize: 11, color: 'var(--text-muted)', textAlign: 'right', whiteSpace: 'nowrap' }}>{dateAdded(entry.createdAt)}</span>
      <span style={{ width: 96, flexShrink: 0, display: 'flex', justifyContent: 'flex-end' }}>
        <CatalogStatusBadge status={entry.status} />
      </span>
    </div>
  );
}
