// A double-click is one press on what it was aimed at. When the first click of a quick series
// makes its row leave (a plug-in hidden or restored, a chain item removed, a star taken off in
// the favourites-only list, a dialog closed or opened over it), the pointer stays where it was
// and the next clicks of the series land on whatever moved up under it: the next row's same
// button. So a later click of a series that lands off the element of the series' first press
// (or off something inside it, as a label's click reaches its box inside) is stopped before the
// page's handlers see it, unless that first element is still in the page where it was, and
// still the one under the point it was pressed at: then nothing moved, and the later click was
// aimed at the control it lands on (the neighbouring button pressed quickly after, a second
// tap on the same row's next button), so it acts as a click of its own.
//
// The series is the browser's own: it numbers the presses and clicks of one (`detail` 2, 3…)
// by the system's double-click time and distance, and a touch screen's quick second tap as a
// second click. Keys are left alone: Enter and Space press the focused element (`detail` 0),
// and that element leaves with its row, so a second key press cannot reach the next row.

/** The element a press counts as being on: the control, row or box around the target. */
function pressedElement(target: EventTarget | null): Element | null {
  if (!(target instanceof Element)) return null;
  return target.closest('button, a, input, select, textarea, label, summary, [role="button"], [tabindex]') ?? target;
}

interface FirstPress {
  element: Element;
  box: DOMRect;
  x: number;
  y: number;
}

/** Whether the first press's element is still in the page, in its place and under its point. */
function stayed({ element, box, x, y }: FirstPress): boolean {
  if (!element.isConnected) return false;
  const now = element.getBoundingClientRect();
  const moved = [now.x - box.x, now.y - box.y, now.width - box.width, now.height - box.height].some((d) => Math.abs(d) > 0.5);
  if (moved) return false;
  const under = element.ownerDocument.elementFromPoint(x, y);
  return !!under && element.contains(under);
}

/**
 * Stops the later clicks of a series that land where something moved, and their presses too:
 * such a press would otherwise move the focus (to the layer's backdrop, the page's body, the
 * button under it) away from where the first click put it. Returns the release function.
 */
export function guardMultiClicks(win: Window): () => void {
  let first: FirstPress | null = null;
  /** Whether a later press or click of the series lands off what the first press was aimed at. */
  const strays = (e: MouseEvent) => {
    const target = e.target instanceof Node ? e.target : null;
    return !(first && target && (first.element.contains(target) || stayed(first)));
  };
  const onDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    if (e.detail > 1) {
      if (strays(e)) e.preventDefault();
      return;
    }
    const element = pressedElement(e.target);
    first = element && { element, box: element.getBoundingClientRect(), x: e.clientX, y: e.clientY };
  };
  const onClick = (e: MouseEvent) => {
    if (e.detail <= 1 || !strays(e)) return;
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
