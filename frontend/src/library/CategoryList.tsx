import { Layers, Music, SlidersHorizontal } from 'lucide-react';
import type { CategoryItem } from './derive';
import { INSTRUMENTS } from './derive';
import '../widgets/widgets.css';

export interface CategoryListProps {
  categories: readonly CategoryItem[];
  selected: string | null;
  onSelect: (name: string | null) => void;
}

function Icon({ name }: { name: string }) {
  if (name === 'All') return <Layers size={14} aria-hidden />;
  if (name === INSTRUMENTS) return <Music size={14} aria-hidden />;
  return <SlidersHorizontal size={14} aria-hidden />;
}

export default function CategoryList({ categories, selected, onSelect }: CategoryListProps) {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
      {categories.map((c) => {
        const active = c.name === 'All' ? selected === null : selected === c.name;
        return (
          <button
            key={c.name}
            type="button"
            className={active ? undefined : 'side-entry'}
            aria-current={active || undefined}
            onClick={() => onSelect(c.name === 'All' ? null : c.name)}
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 9,
              width: '100%',
              padding: '7px 12px 7px 13px',
              fontSize: 13,
              textAlign: 'left',
              background: active ? 'var(--surface-2)' : 'transparent',
              color: active ? 'var(--text)' : 'var(--text-dim)',
              borderLeft: `3px solid ${active ? 'var(--accent)' : 'transparent'}`,
            }}
          >
            <span style={{ display: 'inline-flex', opacity: active ? 1 : 0.5, flexShrink: 0 }}>
              <Icon name={c.name} />
            </span>
            <span style={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
              {c.name}
            </span>
            {c.count !== undefined && (
              <span style={{ fontSize: 11.5, color: 'var(--text-muted)', flexShrink: 0 }}>{c.count}</span>
            )}
          </button>
        );
      })}
    </div>
  );
}
