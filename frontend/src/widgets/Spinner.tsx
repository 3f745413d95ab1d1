// A ring with one coloured quarter, turning continuously.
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
      style={{
        display: 'inline-block',
        flexShrink: 0,
        width: size,
        height: size,
        borderRadius: '50%',
        borderWidth: width,
        borderStyle: 'solid',
        borderColor: trackColor,
        borderTopColor: color,
        animation: `spin ${speed} linear infinite`,
      }}
    />
  );
}
