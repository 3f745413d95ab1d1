// A modal card on the dimmed layer. A press on the layer outside the card calls onBackdrop;
// the card's own class sets its size and spacing.
import type { HTMLAttributes, ReactNode } from 'react';
import ModalLayer from './ModalLayer';

export interface DialogProps extends HTMLAttributes<HTMLDivElement> {
  /** How dark the page behind becomes, from 0 to 1. */
  dim: number;
  level?: number;
  testId?: string;
  layerClassName?: string;
  onBackdrop?: () => void;
  children: ReactNode;
}

export default function Dialog({ dim, level, testId, layerClassName, onBackdrop, className, children, ...card }: DialogProps) {
  return (
    <ModalLayer
      dim={dim}
      level={level}
      testId={testId}
      className={layerClassName}
      onClick={
        onBackdrop &&
        ((e) => {
          if (e.target === e.currentTarget) onBackdrop();
        })
      }
    >
      <div role="dialog" className={className ? `dialog-card ${className}` : 'dialog-card'} {...card}>
        {children}
      </div>
    </ModalLayer>
  );
}
