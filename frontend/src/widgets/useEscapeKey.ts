// Escape closes the overlay on top. Each caller shown registers its handler; Escape pressed
// anywhere in the window calls the handler of the one shown last only, so that a notice over
// another closes alone.
import { useEffect, useRef } from 'react';

const shown: { current: () => void }[] = [];

function onKey(e: KeyboardEvent) {
  if (e.key !== 'Escape') return;
  const top = shown[shown.length - 1];
  if (top) top.current();
}

/** Calls the handler when Escape is pressed while the caller is the last overlay shown. */
export function useEscapeKey(handler: () => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const entry = latest;
    shown.push(entry);
    if (shown.length === 1) window.addEventListener('keydown', onKey);
    return () => {
      shown.splice(shown.indexOf(entry), 1);
      if (shown.length === 0) window.removeEventListener('keydown', onKey);
    };
  }, []);
}
