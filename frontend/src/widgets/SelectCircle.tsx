import type { MouseEvent } from 'react';
import './widgets.css';

export interface SelectCircleProps {
  selected: boolean;
  onClick: () => void;
  size?: number;
}

/** A round toggle for the bulk selection: an empty ring, or violet with a white dot. */
export default function SelectCircle({ selected, onClick, size = 20 }: SelectCircleProps) {
  const click = (e: MouseEvent) => {
    e.stopPropagation();
    onClick();
  };
  const dot = Math.round(size * 0.4);
  return (
    <button
      type="button"
      className={`select-circle${selected ? ' selected' : ''}`}
      title={selected ? 'Deselect' : 'Select'}
      aria-pressed={selected}
      onClick={click}
      style={{ width: size, height: size }}
    >
      {selected && <span className="select-circle-dot" style={{ width: dot, height: dot }} />}
    </button>
  );
}
