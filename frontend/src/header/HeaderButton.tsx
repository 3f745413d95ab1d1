// The header's buttons: a bordered label button and a square icon button, each with an
// optional highlight colour for the state it shows.
import type { ButtonHTMLAttributes, ReactNode } from 'react';
import './header.css';

export interface HeaderButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  /** Border and text colour while the button's state is on. */
  activeColor?: string;
  /** Background while on (a faint tint of the colour). */
  activeBackground?: string;
  iconOnly?: boolean;
  children: ReactNode;
}

export default function HeaderButton({ activeColor, activeBackground, iconOnly = false, style, children, ...rest }: HeaderButtonProps) {
  return (
    <button
      {...rest}
      className="header-button"
      style={{
        position: 'relative',
        height: 32,
        minWidth: 32,
        padding: iconOnly ? 0 : '0 12px',
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 6,
        fontSize: 13,
        fontWeight: 500,
        whiteSpace: 'nowrap',
        borderRadius: 'var(--radius)',
        border: `1px solid ${activeColor ?? 'var(--border)'}`,
        background: activeBackground ?? 'transparent',
        color: activeColor ?? 'var(--text-dim)',
        opacity: rest.disabled ? 0.5 : 1,
        cursor: rest.disabled ? 'default' : 'pointer',
        transition: 'border-color 0.15s, color 0.15s, background 0.15s',
        ...style,
      }}
    >
      {children}
    </button>
  );
}
