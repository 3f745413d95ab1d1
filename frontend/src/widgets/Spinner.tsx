// A ring with one coloured quarter, turning continuously.
import './widgets.css';

export interface SpinnerProps {
  size?: number;
  speed?: string;
  color?: string;
  trackColor?: string;
}

export default function Spinner({ size = 16, speed = '0.8s', color = 'var(--accent)', trackColor = 'var(--border)' }: SpinnerProps) {
  const width = Math.max(2, Math.round(size / 8));
  return (
    <span
      role="progressbar"
      aria-busy="true"
      className="spinner"
      style={{
        width: size,
        height: size,
        borderWidth: width,
        borderColor: trackColor,
        borderTopColor: color,
        animation: `spin ${speed} linear infinite`,
      }}
    />
  );
}
