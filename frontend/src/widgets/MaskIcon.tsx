import './MaskIcon.css';

export type MaskIconName = 'star' | 'star-filled' | 'eye' | 'eye-off';

/** One of the list buttons' icons in the current text colour, `size` pixels square. */
export default function MaskIcon({ name, size }: { name: MaskIconName; size: number }) {
  return <span aria-hidden className={`mask-icon mask-icon-${name}`} style={{ width: size, height: size }} />;
}
