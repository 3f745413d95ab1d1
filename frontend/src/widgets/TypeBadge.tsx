export type BadgeSize = 'sm' | 'md' | 'lg';

export interface TypeBadgeProps {
  type: string;
  size?: BadgeSize;
  fullLabel?: boolean;
}

const FONT: Record<BadgeSize, number> = { sm: 10, md: 11, lg: 11 };
const PADDING: Record<BadgeSize, string> = { sm: '1px 5px', md: '2px 7px', lg: '3px 8px' };

/** "INST" (or "Instrument") in sky blue for instruments, "FX" in orange for everything else. */
export default function TypeBadge({ type, size = 'md', fullLabel = false }: TypeBadgeProps) {
  const instrument = type === 'instrument';
  const label = instrument ? (fullLabel ? 'Instrument' : 'INST') : 'FX';
  return (
    <span
      style={{
        display: 'inline-block',
        whiteSpace: 'nowrap',
        textTransform: 'uppercase',
        fontWeight: 700,
        letterSpacing: 0.5,
        lineHeight: 1.4,
        borderRadius: 5,
        fontSize: FONT[size],
        padding: PADDING[size],
        color: instrument ? '#38bdf8' : '#fb923c',
        background: instrument ? 'rgba(56, 189, 248, 0.12)' : 'rgba(251, 146, 60, 0.12)',
      }}
    >
      {label}
    </span>
  );
}
