// What a layer hides from the mouse is closed to the keyboard too. Every layer that covers what
// lies below it (a dialog's dimmed layer, the loading overlay, a slide-in panel with its
// backdrop) is registered while it is shown, at its stacking level, with its elements. While
// one is shown, everything of the page but the top layer is inert: each element beside the
// top layer's elements or beside one of their ancestors, so that the header, the view and the
// layers below can neither be reached with Tab nor clicked, and screen readers leave them
// out. The top layer is the one of the highest level; of one level, the one placed last in the
// page, as the browser stacks them.
import { useLayoutEffect, type RefObject } from 'react';

interface Cover {
  level: number;
  elements: readonly RefObject<Element>[];
}

const shown: Cover[] = [];
let release: (() => void) | null = null;

/** Whether `a` lies above `b`: a higher level, or of one level placed after it in the page. */
function above(a: Cover, b: Cover): boolean {
  if (a.level !== b.level) return a.level > b.level;
  const [ea, eb] = [a.elements[0]?.current, b.elements[0]?.current];
  return !!ea && !!eb && (eb.compareDocumentPosition(ea) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
}

function topCover(): Cover | undefined {
  return shown.reduce<Cover | undefined>((top, c) => (!top || above(c, top) ? c : top), undefined);
}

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
  const keep = top?.elements.map((r) => r.current).filter((e): e is Element => !!e) ?? [];
  if (keep.length > 0) release = inertAllBut(keep);
}

/**
 * Registers the caller's elements as a covering layer of this level while it is mounted; all
 * else is inert while it lies on top.
 */
export function useCoveringLayer(level: number, ...elements: RefObject<Element>[]): void {
  useLayoutEffect(() => {
    const me: Cover = { level, elements };
    shown.push(me);
    closeOffBelowTop();
    return () => {
      shown.splice(shown.indexOf(me), 1);
      closeOffBelowTop();
    };
    // The elements are refs, the same for the life of the caller.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [level]);
}

/** Whether an element lies under another layer (inert itself or inside something inert). */
export function isCovered(el: Element | null): boolean {
  return !!el?.closest('[inert]');
}
