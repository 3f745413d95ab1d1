// The small logo of a peer's platform in the comparison's machine headers: an apple for macOS,
// four panes for Windows, a penguin for anything else.

export default function PlatformIcon({ platform, size = 11 }: { platform: string; size?: number }) {
  const common = { width: size, height: size, viewBox: '0 0 24 24', fill: 'currentColor', 'aria-hidden': true } as const;
  if (platform === 'darwin') {
    return (
      <svg {...common} data-platform="apple">
        <path d="M16.4 12.6c0-2.6 2.1-3.8 2.2-3.9-1.2-1.8-3.1-2-3.7-2-1.6-.2-3.1.9-3.9.9-.8 0-2-.9-3.4-.9-1.7 0-3.3 1-4.2 2.6-1.8 3.1-.5 7.7 1.3 10.2.9 1.2 1.9 2.6 3.2 2.6 1.3-.1 1.8-.8 3.3-.8 1.6 0 2 .8 3.4.8 1.4 0 2.3-1.3 3.1-2.5 1-1.4 1.4-2.8 1.4-2.9 0 0-2.7-1-2.7-4.1zM13.9 5c.7-.9 1.2-2 1-3.2-1 0-2.3.7-3 1.6-.7.8-1.2 2-1.1 3.1 1.2.1 2.3-.6 3.1-1.5z" />
      </svg>
    );
  }
  if (platform === 'win32') {
    return (
      <svg {...common} data-platform="windows">
        <path d="M3 5.5 10.5 4.5v7H3zM11.5 4.3 21 3v8.5h-9.5zM3 12.5h7.5v7L3 18.5zM11.5 12.5H21V21l-9.5-1.3z" />
      </svg>
    );
  }
  return (
    <svg {...common} data-platform="penguin">
      <path d="M12 2c-2.5 0-4 2-4 4.6 0 1.3.3 2.3-.6 3.6C6 12 4.5 14.2 4.5 16.6c0 .8.2 1.5.6 2.1-.6.4-1.6.9-1.6 1.7 0 1 1.6 1.1 3.1 1.4 1.2.2 2 .7 2.8.7.8 0 1.2-.5 1.7-.6.5-.1 1.4-.1 1.8 0 .5.1.9.6 1.7.6.8 0 1.6-.5 2.8-.7 1.5-.3 3.1-.4 3.1-1.4 0-.8-1-1.3-1.6-1.7.4-.6.6-1.3.6-2.1 0-2.4-1.5-4.6-2.9-6.4-.9-1.3-.6-2.3-.6-3.6C16 4 14.5 2 12 2zm-1.6 4.2c.5 0 .8.5.8 1.1 0 .3-.1.5-.2.7l-.6-.2c0-.1.1-.3.1-.5 0-.3-.1-.5-.3-.5s-.3.2-.3.5v.2l-.5-.1V7.3c0-.6.4-1.1 1-1.1zm3 0c.6 0 1 .5 1 1.1 0 .2 0 .3-.1.5l-.5.1V7.7c0-.3-.2-.6-.4-.6s-.4.3-.4.6c0 .2.1.3.1.4l-.5.2c-.1-.2-.2-.5-.2-.8 0-.7.4-1.3 1-1.3zM12 8.3c.7 0 1.9.5 2.3.8.2.1.2.3 0 .4-.4.3-1.5 1-2.3 1s-1.9-.7-2.3-1c-.2-.1-.2-.3 0-.4.4-.3 1.6-.8 2.3-.8z" />
    </svg>
  );
}
