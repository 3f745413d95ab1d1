// The platform this page's own copy runs on, read from the web view's user agent. It decides
// which peers a plug-in can be pulled from and whether macOS's permission notices and System
// Settings buttons are shown at all.

/** "darwin" on macOS, "linux" on Linux; null for anything else. */
export function platformFromUserAgent(userAgent: string): string | null {
  if (/Macintosh|Mac OS X/.test(userAgent)) return 'darwin';
  if (/Linux/.test(userAgent)) return 'linux';
  return null;
}

export function pagePlatform(): string | null {
  return platformFromUserAgent(typeof navigator === 'undefined' ? '' : navigator.userAgent);
}

/**
 * Whether the page tells of macOS's permissions and offers its System Settings pages. Linux
 * has neither, so there the first-run notice, the settings' permissions section and the
 * comparison's firewall button are left out.
 */
export function showsMacPermissions(): boolean {
  return pagePlatform() !== 'linux';
}
