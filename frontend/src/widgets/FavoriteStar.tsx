import type { MouseEvent } from 'react';
import MaskIcon from './MaskIcon';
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
      <MaskIcon name={active ? 'star-filled' : 'star'} size={size} />
    </button>
  );
}
