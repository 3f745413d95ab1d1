import './MaskIcon.css';

export type MaskIconName = 'star' | 'star-filled' | 'eye' | 'eye-off' | 'image';

export interface MaskIconProps {
  name: MaskIconName;
  size: number;
  /** Its text for assistive technology; without one the icon is decoration only. */
  label?: string;
}

/** One of the list rows' icons in the current text colour, `size` pixels square. */
export default function MaskIcon({ name, size, label }: MaskIconProps) {
  const a11y = label ? { role: 'img', 'aria-label': label } : { 'aria-hidden': true };
  return <span {...a11y} className={`mask-icon mask-icon-${name}`} style={{ width: size, height: size }} />;
}
