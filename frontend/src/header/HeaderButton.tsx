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

export default function HeaderButton({ activeColor, activeBackground, iconOnly = false, className, style, children, ...rest }: HeaderButtonProps) {
  const classes = ['header-button', iconOnly ? 'icon-only' : '', className ?? ''].filter(Boolean).join(' ');
  const active = activeColor ? { borderColor: activeColor, color: activeColor } : undefined;
  return (
    <button {...rest} className={classes} style={{ ...active, ...(activeBackground ? { background: activeBackground } : undefined), ...style }}>
      {children}
    </button>
  );
}
