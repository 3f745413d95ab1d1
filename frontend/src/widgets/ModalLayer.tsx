// The layer under a modal card: it covers the whole window, darkens and blurs what lies behind
// and centres its content, at the dialogs' stacking level.
import type { MouseEvent, ReactNode } from 'react';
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
}

export default function ModalLayer({ dim, children, onClick, className, testId, level = LAYER.dialog }: ModalLayerProps) {
  return (
    <div
      data-testid={testId}
      onClick={onClick}
      className={className ? `modal-layer ${className}` : 'modal-layer'}
      style={{ zIndex: level, background: `rgba(0, 0, 0, ${dim})` }}
    >
      {children}
    </div>
  );
}
