// Keyboard rules shared by the page's widgets: which focused element handles its own keys, the
// props that let a clickable box be reached with Tab and opened with Enter or Space, and a key
// held down counting as one press.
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
      if (!e.repeat) onPress(e);
    },
  };
}

// A key held down is one press: the keydowns it repeats (marked `repeat` by the browser, and by
// the window's web view for the system's own key repeat) press nothing more. A held Escape
// closes one layer; a held Enter clicks the focused button once, as a held Space does, and does
// not go on to the control that takes the focus after the first click (the next row's hide
// button); in a text area Enter repeats as it types new lines. Keys that move (Tab, the arrows)
// and keys that type repeat as usual.

/** Whether Enter types a new line in the element (a note's text area). */
const typesLines = (el: EventTarget | null) => el instanceof HTMLTextAreaElement || (el instanceof HTMLElement && el.isContentEditable);

/** Keeps the repeats of a held Enter from clicking the focused control again; returns the release function. */
export function holdEnterToOnePress(win: Window): () => void {
  const onDown = (e: globalThis.KeyboardEvent) => {
    if (e.key === 'Enter' && e.repeat && !typesLines(e.target)) e.preventDefault();
  };
  win.addEventListener('keydown', onDown, true);
  return () => win.removeEventListener('keydown', onDown, true);
}
