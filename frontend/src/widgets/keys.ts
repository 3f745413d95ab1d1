// Keyboard rules shared by the page's widgets: which focused element handles its own keys, and
// the props that let a clickable box be reached with Tab and opened with Enter or Space.
import type { KeyboardEvent } from 'react';

/**
 * Whether a focused element acts on Enter and Space itself: a button, a field, a link or a box
 * reached with Tab. A dialog's window-wide keys leave such an element alone; a container that
 * only holds the focus (a dialog's card, tabIndex -1) does not count.
 */
export function ownsKeys(el: Element | null): boolean {
  if (!el || el === el.ownerDocument.body || !(el instanceof HTMLElement)) return false;
  return el.isContentEditable || el.tabIndex >= 0;
}

export interface PressableProps {
  tabIndex: 0;
  onKeyDown: (e: KeyboardEvent<HTMLElement>) => void;
}

/**
 * Tab reaches the element and Enter or Space on it calls onPress, as on a button. Keys pressed
 * on a control inside it (a star, a chip) are that control's own.
 */
export function pressable(onPress: (e: KeyboardEvent<HTMLElement>) => void): PressableProps {
  return {
    tabIndex: 0,
    onKeyDown: (e) => {
      if (e.target !== e.currentTarget || (e.key !== 'Enter' && e.key !== ' ')) return;
      e.preventDefault();
      onPress(e);
    },
  };
}
