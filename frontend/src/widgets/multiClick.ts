// A double-click is one press on what it was aimed at. When the first click of a quick series
// makes its row leave (a plug-in hidden or restored, a chain item removed, a star taken off in
// the favourites-only list, a dialog closed), the pointer stays where it was and the next
// clicks of the series land on whatever moved up under it: the next row's same button. So a
// later click of a series is let through only onto the element that the series' first press
// was on (or into it, as a label's click reaches its box inside); any other is stopped before
// the page's handlers see it.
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

/** Stops the later clicks of a series that land off its first press; returns the release function. */
export function guardMultiClicks(win: Window): () => void {
  let firstPress: Element | null = null;
  const onDown = (e: MouseEvent) => {
    if (e.button === 0 && e.detail <= 1) firstPress = pressedElement(e.target);
  };
  const onClick = (e: MouseEvent) => {
    if (e.detail <= 1) return;
    const target = e.target instanceof Node ? e.target : null;
    if (firstPress && firstPress.isConnected && target && firstPress.contains(target)) return;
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
