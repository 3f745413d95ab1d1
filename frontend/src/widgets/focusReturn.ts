// Where the keyboard focus goes when a layer closes: back to the element that had it when the
// layer opened. When that element has gone with a layer that closed since (a dialog opened from
// a panel, the panel closed under the sync overlay), to where that layer's focus went back.
// When it left with its row (a plug-in removed, a machine deleted), to the row that came after
// it or, at the end of its list, the one before it, on the control at the same place in that
// row. When the bar of actions on the selected rows goes, to the first row of the selection or
// the row now in its place. Failing all, to the first control of the view. Never to the page's
// body, which is no place to return to: a layer opened while nothing had the focus (the first
// scan's summary, opened as the start-up screen left) gives it to the view's first control.

/** What marks one entry of a list: a plug-in's row or card, a machine, a catalog entry, a chain item. */
const ROW = '[data-row]';
/** What marks a row of the bulk selection. */
const SELECTED_ROW = '[data-row="selected"]';
const TAB_STOP_CANDIDATES = 'button, a[href], input, select, textarea, [tabindex]';

export interface ReturnPoint {
  /** The element that had the focus when the layer opened. */
  opener: Element | null;
  /** The other rows of the page, those after the opener's row first, nearest first. */
  neighbours: () => Element[];
  /** The opener's place among its row's tab stops; -1 for the row itself. */
  place: number;
}

/** The layers closed lately, with where their focus went back, for openers that went with them. */
const closed: { elements: Element[]; back: ReturnPoint }[] = [];
const CLOSED_KEPT = 8;

function tabStops(root: Element): HTMLElement[] {
  const all = [root, ...root.querySelectorAll(TAB_STOP_CANDIDATES)];
  return all.filter((e): e is HTMLElement => e instanceof HTMLElement && e.tabIndex >= 0 && e.matches(TAB_STOP_CANDIDATES));
}

/** Whether an element stands for no focus at all: the page's body (or nothing) has it then. */
const nowhere = (el: Element | null): el is null => !el || el === el.ownerDocument.body || el === el.ownerDocument.documentElement;

const rowsOf = (doc: Document) => [...doc.querySelectorAll(ROW)];

/** The rows from `after` on, then those before `before`, nearest first. */
const around = (rows: Element[], after: number, before: number) => [...rows.slice(after), ...rows.slice(0, before).reverse()];

/** Where the focus is to go back to when a layer opened now closes: its rows as they are now. */
export function returnPoint(focused: Element | null): ReturnPoint {
  const opener = nowhere(focused) ? null : focused;
  const row = opener?.closest(ROW);
  if (!opener || !row) return { opener, neighbours: () => [], place: -1 };
  const rows = rowsOf(opener.ownerDocument);
  const at = rows.indexOf(row);
  return {
    opener,
    neighbours: () => around(rows, at + 1, at),
    place: row === opener ? -1 : tabStops(row).indexOf(opener as HTMLElement),
  };
}

/**
 * Where the focus goes when `focused` leaves the page with its row now: to the row drawn in its
 * row's place once it has gone, read then (cards flow into lines drawn anew), or at the end of
 * the list the one before it.
 */
export function leavingPoint(focused: Element): ReturnPoint {
  const point = returnPoint(focused);
  const row = focused.closest(ROW);
  if (!row) return point;
  const at = rowsOf(focused.ownerDocument).indexOf(row);
  return { ...point, neighbours: () => around(rowsOf(focused.ownerDocument), at, at) };
}

/**
 * Where the focus goes when the bar of actions on the selected rows leaves: to the first row of
 * the selection drawn now, or once it has left with the bar's action (hidden, removed), to the
 * row drawn in its place; with no row of the selection drawn, to the first control of the view.
 */
export function selectionPoint(doc: Document): ReturnPoint {
  const first = doc.querySelector(SELECTED_ROW);
  return first ? leavingPoint(first) : returnPoint(null);
}

/** Keeps a closed layer's elements and return point, for the layers opened from inside it. */
export function rememberClosed(elements: Element[], back: ReturnPoint): void {
  closed.push({ elements, back });
  if (closed.length > CLOSED_KEPT) closed.shift();
}

/** The control of a row at an opener's place: the same tab stop, else the row or its first one. */
function atPlace(row: Element, place: number): Element[] {
  const stops = tabStops(row);
  return place >= 0 && stops[place] ? [stops[place]] : stops;
}

function* candidates(point: ReturnPoint, depth: number): Generator<Element> {
  const { opener } = point;
  if (opener) yield opener;
  if (opener && !opener.isConnected && depth < CLOSED_KEPT) {
    const owner = [...closed].reverse().find((c) => c.elements.some((e) => e.contains(opener)));
    if (owner) yield* candidates(owner.back, depth + 1);
  }
  for (const row of point.neighbours()) if (row.isConnected) yield* atPlace(row, point.place);
  const view = document.querySelector('main');
  if (view) yield* tabStops(view);
}

function tryFocus(el: Element): boolean {
  if (!(el instanceof HTMLElement) || nowhere(el) || !el.isConnected || el.closest('[inert]')) return false;
  el.focus({ preventScroll: true });
  return el.ownerDocument.activeElement === el;
}

function focusFirst(els: Iterable<Element>): boolean {
  for (const el of els) if (tryFocus(el)) return true;
  return false;
}

/** Puts the focus on the first of the return point's candidates that takes it; whether one did. */
export function focusBack(point: ReturnPoint): boolean {
  return focusFirst(candidates(point, 0));
}

/** Puts the focus on the first control inside `root` that takes it; whether one did. */
export function focusFirstControl(root: Element): boolean {
  return focusFirst(tabStops(root));
}
