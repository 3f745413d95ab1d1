// A modal card on the dimmed layer, named by its label or by its title's element. A press on
// the layer outside the card calls onBackdrop; the card's own class sets its size and spacing.
// While it is shown the card holds the keyboard focus: it takes it when it opens (unless a
// field of it took it first), Tab and Shift+Tab go round its controls, and the focus goes back
// to where it was when the card goes (the layer stack gives it back). Escape calls onEscape
// while the card lies on top.
import type { HTMLAttributes, ReactNode, Ref } from 'react';
import { FocusScope } from '@radix-ui/react-focus-scope';
import ModalLayer from './ModalLayer';

/** A dialog is named for assistive technology by a text or by the id of its title. */
type DialogName = { 'aria-label': string; 'aria-labelledby'?: never } | { 'aria-labelledby': string; 'aria-label'?: never };

export type DialogProps = DialogOwnProps & DialogName & Omit<HTMLAttributes<HTMLDivElement>, 'aria-label' | 'aria-labelledby'>;

interface DialogOwnProps {
  /** How dark the page behind becomes, from 0 to 1. */
  dim: number;
  level?: number;
  testId?: string;
  layerClassName?: string;
  onBackdrop?: () => void;
  onEscape?: () => void;
  cardRef?: Ref<HTMLDivElement>;
  children: ReactNode;
}

/** Focuses the container itself instead of its first control, so that no control is chosen for the user. */
export function focusContainer(e: Event) {
  e.preventDefault();
  (e.currentTarget as HTMLElement).focus({ preventScroll: true });
}

/** Leaves the focus where it is when the scope goes: the layer stack gives it back. */
export function keepFocus(e: Event) {
  e.preventDefault();
}

export default function Dialog({ dim, level, testId, layerClassName, onBackdrop, onEscape, cardRef, className, children, ...card }: DialogProps) {
  return (
    <ModalLayer
      dim={dim}
      level={level}
      onEscape={onEscape}
      testId={testId}
      className={layerClassName}
      onClick={
        onBackdrop &&
        ((e) => {
          if (e.target === e.currentTarget) onBackdrop();
        })
      }
    >
      <FocusScope asChild trapped loop onMountAutoFocus={focusContainer} onUnmountAutoFocus={keepFocus}>
        <div ref={cardRef} role="dialog" aria-modal="true" className={className ? `dialog-card ${className}` : 'dialog-card'} {...card}>
          {children}
        </div>
      </FocusScope>
    </ModalLayer>
  );
}
