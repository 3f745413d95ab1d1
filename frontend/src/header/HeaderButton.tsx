// The header's buttons: a bordered label button and a square icon button, each with an
// optional highlight colour for the state it shows.
import type { ButtonHTMLAttributes, ReactNode } from 'react';
import './header.css';

export interface HeaderButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'style'> {
  /** Border and text colour while the button's state is on. */
  activeColor?: string;
  /** Background while on (a faint tint of the colour). */
  activeBackground?: string;
  iconOnly?: boolean;
  children: ReactNode;
}

export default function HeaderButton({ activeColor, activeBackground, iconOnly = false, className, children, ...rest }: HeaderButtonProps) {
  const classes = ['header-button', iconOnly ? 'icon-only' : '', className ?? ''].filter(Boolean).join(' ');
  const state = { ...(activeColor && { borderColor: activeColor, color: activeColor }), ...(activeBackground && { background: activeBackground }) };
  return (
    <button {...rest} className={classes} style={state}>
      {children}
    </button>
  );
}
