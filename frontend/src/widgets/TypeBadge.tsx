import './widgets.css';

export type BadgeSize = 'sm' | 'md' | 'lg';

export interface TypeBadgeProps {
  type: string;
  size?: BadgeSize;
  fullLabel?: boolean;
}

/** "INST" (or "Instrument") in sky blue for instruments, "FX" in orange for everything else. */
export default function TypeBadge({ type, size = 'md', fullLabel = false }: TypeBadgeProps) {
  const instrument = type === 'instrument';
  const label = instrument ? (fullLabel ? 'Instrument' : 'INST') : 'FX';
  return <span className={`type-badge type-badge-${size}${instrument ? ' instrument' : ''}`}>{label}</span>;
}
