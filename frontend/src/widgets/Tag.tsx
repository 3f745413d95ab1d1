// A small chip on the raised surface; with onClick it is a clickable category badge.
export interface TagProps {
  text: string;
  size?: 'sm' | 'md' | 'lg';
  uppercase?: boolean;
  onClick?: () => void;
  className?: string;
}

const FONT_UPPER = { sm: 10, md: 11, lg: 11 } as const;
const FONT_PLAIN = { sm: 11, md: 12, lg: 12 } as const;

export default function Tag({ text, size = 'md', uppercase = false, onClick, className }: TagProps) {
  const classes = [onClick ? 'cat-badge' : '', className ?? ''].filter(Boolean).join(' ') || undefined;
  return (
    <span
      className={classes}
      onClick={
        onClick &&
        ((e) => {
          e.stopPropagation();
          onClick();
        })
      }
      style={{
        display: 'inline-block',
        padding: size === 'sm' ? '1px 6px' : '2px 8px',
        fontSize: uppercase ? FONT_UPPER[size] : FONT_PLAIN[size],
        fontWeight: uppercase ? 700 : 500,
        letterSpacing: uppercase ? '0.05em' : undefined,
        textTransform: uppercase ? 'uppercase' : undefined,
        borderRadius: 6,
        background: 'var(--surface-2)',
        border: '1px solid var(--border)',
        color: 'var(--text-dim)',
        cursor: onClick ? 'pointer' : undefined,
        whiteSpace: 'nowrap',
      }}
    >
      {text}
    </span>
  );
}
