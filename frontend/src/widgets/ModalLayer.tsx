// The layer under a modal card: it covers the whole window, darkens and blurs what lies behind
// and centres its content, at the dialogs' stacking level.
import type { CSSProperties, MouseEvent, ReactNode } from 'react';
import { LAYER } from './layers';

export interface ModalLayerProps {
  /** How dark the page behind becomes, from 0 to 1. */
  dim: number;
  children: ReactNode;
  onClick?: (e: MouseEvent<HTMLDivElement>) => void;
  style?: CSSProperties;
  testId?: string;
  /** The stacking level; the dialogs' level unless given. */
  level?: number;
}

export default function ModalLayer({ dim, children, onClick, style, testId, level = LAYER.dialog }: ModalLayerProps) {
  return (
    <div
      data-testid={testId}
      onClick={onClick}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: level,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: `rgba(0, 0, 0, ${dim})`,
        backdropFilter: 'blur(4px)',
        WebkitBackdropFilter: 'blur(4px)',
        ...style,
      }}
    >
      {children}
    </div>
  );
}
