// The layer under a modal card: it covers the whole window, darkens and blurs what lies behind
// and centres its content, at the dialogs' stacking level. What lies behind is closed to the
// keyboard as well while it is on top, and Escape is the card's alone.
import { useRef, type MouseEvent, type ReactNode } from 'react';
import { useLayer } from './layerStack';
import { LAYER } from './layers';
import './Dialog.css';

export interface ModalLayerProps {
  /** How dark the page behind becomes, from 0 to 1. */
  dim: number;
  children: ReactNode;
  onClick?: (e: MouseEvent<HTMLDivElement>) => void;
  className?: string;
  testId?: string;
  /** The stacking level; the dialogs' level unless given. */
  level?: number;
  /** What Escape does while the layer is on top. */
  onEscape?: () => void;
}

export default function ModalLayer({ dim, children, onClick, className, testId, level = LAYER.dialog, onEscape }: ModalLayerProps) {
  const layer = useRef<HTMLDivElement>(null);
  useLayer(level, [layer], { onEscape });
  return (
    <div
      ref={layer}
      data-testid={testId}
      onClick={onClick}
      className={className ? `modal-layer ${className}` : 'modal-layer'}
      style={{ zIndex: level, background: `rgba(0, 0, 0, ${dim})` }}
    >
      {children}
    </div>
  );
}
