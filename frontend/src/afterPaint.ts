import { useEffect, useState } from 'react';

// Work that can wait until the browser has shown what the current task drew: the first rows of
// a library are painted before the image look-ups and the sidebar's lists, which follow.

// A page that paints no frames (a hidden window) still runs the work after this long.
const UNPAINTED_MS = 200;

/** Runs `work` in a task after the next frame has been painted; returns the cancel function. */
export function afterNextPaint(work: () => void): () => void {
  let done = false;
  let frame: number | undefined;
  let next: ReturnType<typeof setTimeout> | undefined;
  const run = () => {
    if (done) return;
    done = true;
    clearTimeout(fallback);
    work();
  };
  const fallback = setTimeout(run, UNPAINTED_MS);
  if (typeof requestAnimationFrame === 'function') {
    // A frame's callbacks run just before it is painted, so a task queued from one runs after.
    frame = requestAnimationFrame(() => {
      frame = undefined;
      next = setTimeout(run, 0);
    });
  }
  return () => {
    done = true;
    clearTimeout(fallback);
    clearTimeout(next);
    if (frame !== undefined) cancelAnimationFrame(frame);
  };
}

/**
 * `value` once a frame drawn with it has been painted; until then the value before it
 * (undefined at first). For derived work that may follow the first frame of a new value.
 */
export function usePaintedValue<T>(value: T): T | undefined {
  const [painted, setPainted] = useState<{ value: T }>();
  useEffect(() => afterNextPaint(() => setPainted({ value })), [value]);
  return painted?.value;
}
