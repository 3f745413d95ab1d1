// Component tests wait for what the page leaves until after the next painted frame.
import { act } from '@testing-library/react';
import { afterNextPaint } from '../afterPaint';

/** Resolves, inside act, once the work queued for after the next painted frame has run. */
export function painted(): Promise<void> {
  return act(() => new Promise<void>((resolve) => afterNextPaint(resolve)));
}
