// Two rings turning in opposite directions: the outer one in the accent colour every 0.9 s, the
// inner one in the lighter accent every 0.6 s. `stopped` holds them still.
import './widgets.css';

export default function DoubleSpinner({ size = 44, stopped = false }: { size?: number; stopped?: boolean }) {
  return (
    <span data-testid="double-spinner" className={stopped ? 'double-spinner stopped' : 'double-spinner'} style={{ width: size, height: size }}>
      <span className="double-spinner-ring outer" />
      <span className="double-spinner-ring inner" style={{ inset: Math.round(size / 5) }} />
    </span>
  );
}
