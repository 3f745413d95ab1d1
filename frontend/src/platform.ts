// The platform this page's own copy runs on, read from the web view's user agent. It decides
// which peers a plug-in can be pulled from, whether macOS's permission notices and System
// Settings buttons are shown at all, and the words that name the system's own things.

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

/** The words of the texts that name something of the system the page runs on. */
export interface PlatformWords {
  /** Where a pull installs the plug-in's files. */
  installFolders: string;
  /** What usually keeps other machines from connecting to this one. */
  firewall: string;
  /** The tooltip of the button that shows a file in the file manager. */
  revealFile: string;
  /** What the page says when the file manager could not show the file. */
  revealFailed: string;
  /** The keys that paste. */
  pasteKeys: string;
  /** The bundle extensions of every format a removal moves to the Trash. */
  removedFormats: string;
}

const MACOS_WORDS: PlatformWords = {
  installFolders: '/Library/Audio/Plug-Ins/',
  firewall: 'the macOS Firewall',
  revealFile: 'Show in Finder',
  revealFailed: 'Could not show the file in Finder',
  pasteKeys: '⌘V',
  removedFormats: '.vst3, .component, .vst, .clap, .aaxplugin',
};

const LINUX_WORDS: PlatformWords = {
  installFolders: '/usr/local/lib/vst3, /usr/local/lib/clap and /usr/local/lib/vst',
  firewall: 'a firewall on this computer',
  revealFile: 'Show in file manager',
  revealFailed: 'Could not show the file in the file manager',
  pasteKeys: 'Ctrl+V',
  removedFormats: '.vst3, .clap, .so',
};

/** Linux's own words on Linux, macOS's everywhere else. */
export function platformWords(): PlatformWords {
  return pagePlatform() === 'linux' ? LINUX_WORDS : MACOS_WORDS;
}
