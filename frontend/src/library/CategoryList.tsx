import { Layers, Music, SlidersHorizontal } from 'lucide-react';
import type { CategoryItem } from './derive';
import { INSTRUMENTS } from './derive';
import './sidebar.css';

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
    <div className="side-entries">
      {categories.map((c) => {
        const active = c.name === 'All' ? selected === null : selected === c.name;
        return (
          <button
            key={c.name}
            type="button"
            className={active ? 'side-entry category-entry active' : 'side-entry category-entry'}
            aria-current={active || undefined}
            onClick={() => onSelect(c.name === 'All' ? null : c.name)}
          >
            <span className="category-entry-icon">
              <Icon name={c.name} />
            </span>
            <span className="category-entry-name">{c.name}</span>
            {c.count !== undefined && <span className="category-entry-count">{c.count}</span>}
          </button>
        );
      })}
    </div>
  );
}
