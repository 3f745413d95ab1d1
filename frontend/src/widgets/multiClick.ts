// A double-click is one press on what it was aimed at. When the first click of a quick series
// makes its row leave (a plug-in hidden or restored, a chain item removed, a star taken off in
// the favourites-only list, a dialog closed), the pointer stays where it was and the next
// clicks of the series land on whatever moved up under it: the next row's same button. So a
// click that follows the series' first press is let through only onto the element that press
// was on (or into it, as a label's click reaches its box inside); any other is stopped before
// the page's handlers see it.
//
// A click follows the first press when the browser numbers it as a later click of a series
// (`detail` above 1: the system's double-click time and distance) or when it comes within
// FOLLOW_MS and a finger's breadth of it, for input that comes unnumbered (a touch screen's
// quick second tap, which lands a few pixels off). Keys are left alone: Enter and Space press
// the focused element (`detail` 0), and that element leaves with its row, so a second key
// press cannot reach the next row.
const FOLLOW_MS = 500;
const FOLLOW_PX = 16;

/** The element a press counts as being on: the control, row or box around the target. */
function pressedElement(target: EventTarget | null): Element | null {
  if (!(target instanceof Element)) return null;
  return target.closest('button, a, input, select, textarea, label, summary, [role="button"], [tabindex]') ?? target;
}

interface Series {
  on: Element | null;
  x: number;
  y: number;
  at: number;
  presses: number;
}

/** Stops the later clicks of a series that land off its first press; returns the release function. */
export function guardMultiClicks(win: Window): () => void {
  let series: Series | null = null;
  const follows = (e: MouseEvent) =>
    series !== null &&
    (e.detail > 1 ||
      (e.timeStamp - series.at <= FOLLOW_MS && Math.abs(e.clientX - series.x) <= FOLLOW_PX && Math.abs(e.clientY - series.y) <= FOLLOW_PX));

  const onDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    if (series && follows(e)) {
      series.presses += 1;
      return;
    }
    series = { on: pressedElement(e.target), x: e.clientX, y: e.clientY, at: e.timeStamp, presses: 1 };
  };
  const onClick = (e: MouseEvent) => {
    if (e.detail === 0 || !series || series.presses < 2 || !follows(e)) return;
    const on = series.on;
    const target = e.target instanceof Node ? e.target : null;
    if (on && on.isConnected && target && on.contains(target)) return;
    e.stopPropagation();
    e.preventDefault();
  };
  win.addEventListener('mousedown', onDown, true);
  win.addEventListener('click', onClick, true);
  return () => {
    win.removeEventListener('mousedown', onDown, true);
    win.removeEventListener('click', onClick, true);
  };
}
