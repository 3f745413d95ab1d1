// A list row's category chips give way when the row is narrow: those that no longer fit drop to
// a hidden second line, and then all of them shrink to nothing before the name and vendor do.
// A chip that is not shown is no Tab stop, and screen readers leave it out: it is inert until
// it shows again. One observer watches the chips' box of every row drawn and looks at its chips
// whenever the box changes size, as it does when the row narrows or widens.
import { useLayoutEffect, type RefObject } from 'react';

// Less of a chip than this in view shows none of its text.
const MIN_SHOWN_PX = 8;

let observer: ResizeObserver | null = null;

function shownIn(chip: Element, box: DOMRect): boolean {
  const r = chip.getBoundingClientRect();
  const wide = Math.min(r.right, box.right) - Math.max(r.left, box.left);
  const high = Math.min(r.bottom, box.bottom) - Math.max(r.top, box.top);
  return wide >= Math.min(MIN_SHOWN_PX, r.width) && wide > 0 && high > 0;
}

function look(entries: ResizeObserverEntry[]): void {
  // Every box is measured before any chip changes, so the page is laid out once.
  const found: [Element, boolean][] = [];
  for (const { target } of entries) {
    const box = target.getBoundingClientRect();
    for (const chip of target.querySelectorAll('[role="button"]')) found.push([chip, shownIn(chip, box)]);
  }
  for (const [chip, shown] of found) chip.toggleAttribute('inert', !shown);
}

/** Keeps the clickable chips inside `box` out of the Tab order while they are not shown. */
export function useShownChipStops(box: RefObject<HTMLElement>, clickable: boolean): void {
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || !clickable || typeof ResizeObserver === 'undefined') return;
    observer ??= new ResizeObserver(look);
    observer.observe(el);
    return () => observer?.unobserve(el);
  }, [box, clickable]);
}
