// The chain types the page offers, in the order of every type picker, with their colours.
import './chainTypes.css';

export interface ChainTypeStyle {
  type: string;
  label: string;
  color: string;
  background: string;
  border: string;
}

export const CHAIN_TYPES: ChainTypeStyle[] = [
  { type: 'track', label: 'TRACK', color: '#38bdf8', background: 'rgba(56,189,248,0.12)', border: 'rgba(56,189,248,0.25)' },
  { type: 'group', label: 'GROUP', color: '#a78bfa', background: 'rgba(167,139,250,0.12)', border: 'rgba(167,139,250,0.25)' },
  { type: 'premaster', label: 'PREMASTER', color: '#ec4899', background: 'rgba(236,72,153,0.12)', border: 'rgba(236,72,153,0.28)' },
  { type: 'master', label: 'MASTER', color: '#eab308', background: 'rgba(234,179,8,0.13)', border: 'rgba(234,179,8,0.28)' },
];

/** The style of a known type; a type the page does not know is shown in upper case, muted. */
export function chainTypeStyle(type: string): ChainTypeStyle {
  return (
    CHAIN_TYPES.find((t) => t.type === type) ?? {
      type,
      label: type.toUpperCase(),
      color: 'var(--text-muted)',
      background: 'var(--surface-2)',
      border: 'var(--border)',
    }
  );
}

export function ChainTypeBadge({ type }: { type: string }) {
  const s = chainTypeStyle(type);
  return (
    <span className="chain-type-badge" style={{ color: s.color, background: s.background, border: `1px solid ${s.border}` }}>
      {s.label}
    </span>
  );
}
