import type { CSSProperties, MouseEvent } from 'react';

export type TagSize = 'sm' | 'md' | 'lg';

export interface TagProps {
  text: string;
  size?: TagSize;
  uppercase?: boolean;
  onClick?: (e: MouseEvent<HTMLSpanElement>) => void;
  className?: string;
}

const UPPER_FONT: Record<TagSize, number> = { sm: 10, md: 11, lg: 11 };
const PLAIN_FONT: Record<TagSize, number> = { sm: 11, md: 12, lg: 12 };
const PADDING: Record<TagSize, string> = { sm: '1px 6px', md: '2px 7px', lg: '3px 9px' };

/** A small chip; with onClick it is a clickable category badge (class `cat-badge`). */
export default function Tag({ text, size = 'md', uppercase = false, onClick, className }: TagProps) {
  const style: CSSProperties = {
    display: 'inline-block',
    whiteSpace: 'nowrap',
    background: 'var(--surface-2)',
    border: '1px solid var(--border)',
    color: 'var(--text-dim)',
    borderRadius: 5,
    padding: PADDING[size],
    lineHeight: 1.4,
    fontSize: uppercase ? UPPER_FONT[size] : PLAIN_FONT[size],
    fontWeight: uppercase ? 700 : 500,
    letterSpacing: uppercase ? 0.6 : undefined,
    textTransform: uppercase ? 'uppercase' : undefined,
    cursor: onClick ? 'pointer' : undefined,
    transition: 'background 0.12s, color 0.12s, border-color 0.12s',
  };
  const classes = [onClick ? 'cat-badge' : '', className ?? ''].filter(Boolean).join(' ');
  return (
    <span className={classes || undefined} style={style} onClick={onClick}>
      {text}
    </span>
  );
}
