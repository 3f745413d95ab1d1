import type { MouseEvent } from 'react';
import { Star } from 'lucide-react';
import './widgets.css';

export interface FavoriteStarProps {
  active: boolean;
  onToggle: () => void;
  size?: number;
  stopPropagation?: boolean;
}

/** Amber filled star when active; outlined, amber under the pointer, otherwise. */
export default function FavoriteStar({ active, onToggle, size = 16, stopPropagation = true }: FavoriteStarProps) {
  const onClick = (e: MouseEvent) => {
    if (stopPropagation) e.stopPropagation();
    onToggle();
  };
  return (
    <button
      type="button"
      className={`icon-btn fav-star${active ? ' active' : ''}`}
      title={active ? 'Remove from favorites' : 'Add to favorites'}
      aria-pressed={active}
      onClick={onClick}
    >
      <Star size={size} fill={active ? '#f59e0b' : 'none'} aria-hidden />
    </button>
  );
}
