import type { KeyboardEvent, MouseEvent } from 'react';
import { pressable } from './keys';
import './widgets.css';

export type TagSize = 'sm' | 'md' | 'lg';

export interface TagProps {
  text: string;
  size?: TagSize;
  uppercase?: boolean;
  onClick?: (e: MouseEvent<HTMLSpanElement> | KeyboardEvent<HTMLElement>) => void;
  className?: string;
}

/** A small chip; with onClick it is a clickable category badge (class `cat-badge`), reached with Tab and pressed with Enter or Space. */
export default function Tag({ text, size = 'md', uppercase = false, onClick, className }: TagProps) {
  const classes = ['tag', `tag-${size}`, uppercase ? 'tag-upper' : '', onClick ? 'cat-badge' : '', className ?? ''].filter(Boolean).join(' ');
  return (
    <span className={classes} onClick={onClick} {...(onClick ? { role: 'button', ...pressable(onClick) } : {})}>
      {text}
    </span>
  );
}
