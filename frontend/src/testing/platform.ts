// The page's platform in component tests: the web view's user agent of each face.
import { vi } from 'vitest';

export const USER_AGENTS = {
  darwin: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)',
  linux: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)',
} as const;

export type Face = keyof typeof USER_AGENTS;

/** Makes the page run on `face` until the mocks are restored. */
export function pageOn(face: Face): void {
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(USER_AGENTS[face]);
}
