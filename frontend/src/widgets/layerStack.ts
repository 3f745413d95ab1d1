// The layers shown over the page (a dialog's dimmed layer, the loading overlay, a slide-in panel
// with its backdrop, the scan options menu), and what the one on top owns:
// - What a covering layer hides from the mouse is closed to the keyboard too: while one is
//   shown, everything of the page but the top covering layer is inert (each element beside the
//   top layer's elements or beside one of their ancestors), so that the header, the view and
//   the layers below can neither be reached with Tab nor clicked, and screen readers leave them
//   out.
// - Escape, pressed anywhere in the window, goes to the top layer alone: it closes that one
//   only, and nothing while the top one does not close by Escape (the loading overlay, a busy
//   confirmation), so nothing behind it closes unseen. Held down it is one press: its repeats
//   close nothing more.
// - When a layer that holds the focus closes, the focus goes back to where it was when the
//   layer opened (see focusReturn), or, while another layer lies on top, into that one.
// The top layer is the one of the highest level; of one level, the one placed last in the page,
// as the browser stacks them.
import { useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { focusBack, focusFirstControl, leavingPoint, rememberClosed, returnPoint, selectionPoint, type ReturnPoint } from './focusReturn';

export interface LayerOptions {
  /** Whether all else is inert while the layer lies on top; true unless given. */
  covers?: boolean;
  /** What Escape does while the layer lies on top; without it Escape does nothing there. */
  onEscape?: () => void;
}

interface Layer {
  level: number;
  elements: readonly RefObject<Element>[];
  covers: boolean;
  escape: RefObject<(() => void) | undefined>;
  back: ReturnPoint;
}

const shown: Layer[] = [];
let release: (() => void) | null = null;

const elementsOf = (layer: Layer) => layer.elements.map((r) => r.current).filter((e): e is Element => !!e);

/** Whether `a` lies above `b`: a higher level, or of one level placed after it in the page. */
function above(a: Layer, b: Layer): boolean {
  if (a.level !== b.level) return a.level > b.level;
  const [ea, eb] = [a.elements[0]?.current, b.elements[0]?.current];
  return !!ea && !!eb && (eb.compareDocumentPosition(ea) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
}

function topOf(layers: Layer[]): Layer | undefined {
  return layers.reduce<Layer | undefined>((top, l) => (!top || above(l, top) ? l : top), undefined);
}

const topCover = () => topOf(shown.filter((l) => l.covers));

/** Sets `inert` on every element beside `keep` and beside their ancestors; returns the undoing function. */
function inertAllBut(keep: readonly Element[]): () => void {
  const path = new Set<Element>();
  for (const el of keep) {
    for (let e: Element | null = el; e && e !== e.ownerDocument.body; e = e.parentElement) path.add(e);
  }
  const made: Element[] = [];
  for (const e of path) {
    for (const sibling of Array.from(e.parentElement?.children ?? [])) {
      if (path.has(sibling) || sibling.hasAttribute('inert')) continue;
      sibling.setAttribute('inert', '');
      made.push(sibling);
    }
  }
  return () => {
    for (const e of made) e.removeAttribute('inert');
  };
}

function closeOffBelowTop(): void {
  release?.();
  release = null;
  const top = topCover();
  const keep = top ? elementsOf(top) : [];
  if (keep.length > 0) release = inertAllBut(keep);
}

function onKey(e: KeyboardEvent): void {
  if (e.key !== 'Escape' || e.defaultPrevented || e.isComposing || e.repeat) return;
  topOf(shown)?.escape.current?.();
}

/** Focuses the top covering layer's own box (its dialog card or drawer), unless it holds the focus. */
function focusInto(layer: Layer): void {
  const els = elementsOf(layer);
  if (els.some((e) => e.contains(document.activeElement))) return;
  const box = els.map((e) => (e.matches('[role="dialog"]') ? e : e.querySelector('[role="dialog"]'))).find((e) => !!e);
  if (box instanceof HTMLElement) box.focus({ preventScroll: true });
}

// The return point of the layer that closed last with the focus; settled once the changes of
// the same update are in the page (a row that left with it, a layer that opened instead).
let settling: ReturnPoint | null = null;

function settleFocus(): void {
  const back = settling;
  settling = null;
  const focus = document.activeElement;
  // Something that opened meanwhile (a dialog, a field of its own) has taken it.
  if (!back || (focus && focus !== document.body)) return;
  if (focusBack(back)) return;
  const top = topCover();
  if (top) focusInto(top);
  else focusFirstControl(document.body);
}

/** Sends the focus to `back` once the changes of the same update are in the page. */
function settleFocusOn(back: ReturnPoint): void {
  if (settling === null) queueMicrotask(settleFocus);
  settling = back;
}

function closed(layer: Layer): void {
  const els = elementsOf(layer);
  rememberClosed(els, layer.back);
  const focus = document.activeElement;
  if (!layer.covers || (focus && focus !== document.body && !els.some((e) => e.contains(focus)))) return;
  settleFocusOn(layer.back);
}

/**
 * When the caller's element leaves the page with the focus inside it (a row hidden, restored or
 * taken off a list by its own button), the focus goes on as it does when a layer closes whose
 * opener left with its row: to the neighbouring row, on the control at the same place.
 */
export function useFocusPassesOn(element: RefObject<Element>): void {
  useLayoutEffect(
    () => () => {
      const el = element.current;
      const focus = document.activeElement;
      if (el && focus && el.contains(focus)) settleFocusOn(leavingPoint(focus));
    },
    [element],
  );
}

/**
 * For the caller's bar of actions on the selected rows, shown while some are: when it leaves
 * the page with the focus inside it, or inside a layer opened from it (the confirmation of a
 * removal, its progress), the focus goes on to the first row of the selection, or to the row
 * standing in its place once the selection has left with the action. That place is read as a
 * control of the bar is pressed, before its action changes the rows.
 */
export function useFocusPassesToSelection(element: RefObject<Element>): void {
  useLayoutEffect(() => {
    const el = element.current;
    if (!el) return;
    let point = returnPoint(null);
    const take = () => {
      point = selectionPoint(el.ownerDocument);
    };
    el.addEventListener('click', take, true);
    return () => {
      el.removeEventListener('click', take, true);
      rememberClosed([el], point);
      const focus = document.activeElement;
      if (focus && el.contains(focus)) settleFocusOn(point);
    };
  }, [element]);
}

/**
 * Registers the caller's elements as a layer of this level while it is mounted: while it lies
 * on top, all else is inert (unless it does not cover), Escape calls its onEscape, and the focus
 * goes back to where it was when the caller was first drawn once it closes with the focus.
 */
export function useLayer(level: number, elements: RefObject<Element>[], { covers = true, onEscape }: LayerOptions = {}): void {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  // Taken while the layer is drawn, before a field of its own takes the focus.
  const [back] = useState(() => returnPoint(typeof document === 'undefined' ? null : document.activeElement));
  useLayoutEffect(() => {
    const me: Layer = { level, elements, covers, escape, back };
    shown.push(me);
    if (shown.length === 1) window.addEventListener('keydown', onKey);
    closeOffBelowTop();
    return () => {
      shown.splice(shown.indexOf(me), 1);
      if (shown.length === 0) window.removeEventListener('keydown', onKey);
      closeOffBelowTop();
      closed(me);
    };
    // The elements are refs, the same for the life of the caller.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [level, covers]);
}

/** Whether an element lies under another layer (inert itself or inside something inert). */
export function isCovered(el: Element | null): boolean {
  return !!el?.closest('[inert]');
}
