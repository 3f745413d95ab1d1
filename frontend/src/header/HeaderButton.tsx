// The header's buttons: a bordered button with an icon and a label, and a square icon button,
// each with an optional highlight colour for the state it shows.
import type { ButtonHTMLAttributes, ReactNode } from 'react';
import './header.css';

export interface HeaderButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'style'> {
  /** Border and text colour while the button's state is on. */
  activeColor?: string;
  /** Background while on (a faint tint of the colour). */
  activeBackground?: string;
  iconOnly?: boolean;
  /** The text after the icon; in a narrow window only the icon stays (see header.css). */
  label?: string;
  children: ReactNode;
}

export default function HeaderButton({ activeColor, activeBackground, iconOnly = false, label, title, className, children, ...rest }: HeaderButtonProps) {
  const classes = ['header-button', iconOnly ? 'icon-only' : '', label ? 'labelled' : '', className ?? ''].filter(Boolean).join(' ');
  const state = { ...(activeColor && { borderColor: activeColor, color: activeColor }), ...(activeBackground && { background: activeBackground }) };
  return (
    // A button without a title of its own has its label as its tooltip.
    <button {...rest} title={title ?? label} className={classes} style={state}>
      {children}
      {label && <HeaderLabel text={label} />}
    </button>
  );
}

/** A header control's text, which gives way to its icon where the window is narrow. */
export function HeaderLabel({ text }: { text: string }) {
  return <span className="header-label">{text}</span>;
}
