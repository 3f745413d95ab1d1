import type { MouseEvent } from 'react';
import MaskIcon from './MaskIcon';
import './widgets.css';

export interface HideButtonProps {
  mode: 'hide' | 'unhide';
  onClick: () => void;
  size?: number;
  /** A longer tooltip than the standard one. */
  title?: string;
}

/** The eye that hides a plug-in from the library, or restores a hidden one. */
export default function HideButton({ mode, onClick, size = 14, title }: HideButtonProps) {
  const hide = mode === 'hide';
  const click = (e: MouseEvent) => {
    e.stopPropagation();
    onClick();
  };
  return (
    <button
      type="button"
      className={`icon-btn hide-btn${hide ? '' : ' unhide'}`}
      title={title ?? (hide ? 'Hide from library' : 'Restore to library')}
      onClick={click}
    >
      <MaskIcon name={hide ? 'eye-off' : 'eye'} size={size} />
    </button>
  );
}
