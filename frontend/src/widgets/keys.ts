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
      if (!isHeldRepeat(e)) onPress(e);
    },
  };
}

// A key held down is one press. The browser marks the keydowns that a held key repeats
// (`repeat`), but a window system's own key repeat may come as further keydowns without the
// mark: a keydown of a key that has not come up since its last keydown, that one less than
// HELD_GAP_MS before, is a repeat too. (The gap lets a key whose keyup never reached the page,
// released over a system dialog, press again.) The keys that press something (Enter, Space,
// Escape) do it once per press: a held Enter clicks the focused button once, as a held Space
// does, and does not go on to the control that takes the focus after the first click; in a
// text area Enter repeats as it types new lines. Keys that move (Tab, the arrows) and type repeat.

const HELD_GAP_MS = 2000;

const held = new Map<string, number>();
const repeats = new WeakSet<Event>();

const keyOf = (e: globalThis.KeyboardEvent) => e.code || e.key;

/** Whether Enter types a new line in the element (a note's text area). */
const typesLines = (el: EventTarget | null) => el instanceof HTMLTextAreaElement || (el instanceof HTMLElement && el.isContentEditable);

/** Follows which keys are held down in the window, for isHeldRepeat; returns the release function. */
export function trackHeldKeys(win: Window): () => void {
  const onDown = (e: globalThis.KeyboardEvent) => {
    const key = keyOf(e);
    const last = held.get(key);
    held.set(key, e.timeStamp);
    if (e.repeat || (last !== undefined && e.timeStamp - last < HELD_GAP_MS)) repeats.add(e);
    if (repeats.has(e) && e.key === 'Enter' && !typesLines(e.target)) e.preventDefault();
  };
  const onUp = (e: globalThis.KeyboardEvent) => held.delete(keyOf(e));
  const forget = () => held.clear();
  win.addEventListener('keydown', onDown, true);
  win.addEventListener('keyup', onUp, true);
  win.addEventListener('blur', forget);
  return () => {
    win.removeEventListener('keydown', onDown, true);
    win.removeEventListener('keyup', onUp, true);
    win.removeEventListener('blur', forget);
    forget();
  };
}

/** Whether a keydown only repeats a key held down: by the browser's mark, or as trackHeldKeys saw it. */
export function isHeldRepeat(e: globalThis.KeyboardEvent | KeyboardEvent): boolean {
  const native = 'nativeEvent' in e ? e.nativeEvent : e;
  return native.repeat || repeats.has(native);
}
