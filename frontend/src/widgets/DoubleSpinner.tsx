// Two rings turning in opposite directions: the outer one in the accent colour every 0.9 s, the
// inner one in the lighter accent every 0.6 s. `stopped` holds them still.
export default function DoubleSpinner({ size = 44, stopped = false }: { size?: number; stopped?: boolean }) {
  const ring = (inset: number, color: string, duration: string, reverse: boolean) => (
    <span
      style={{
        position: 'absolute',
        inset,
        borderRadius: '50%',
        border: '3px solid transparent',
        borderTopColor: color,
        borderRightColor: color,
        animation: stopped ? 'none' : `spin ${duration} linear infinite${reverse ? ' reverse' : ''}`,
      }}
    />
  );
  return (
    <span data-testid="double-spinner" style={{ position: 'relative', display: 'inline-block', width: size, height: size }}>
      {ring(0, 'var(--accent)', '0.9s', false)}
      {ring(Math.round(size / 5), 'var(--accent-hover)', '0.6s', true)}
    </span>
  );
}
