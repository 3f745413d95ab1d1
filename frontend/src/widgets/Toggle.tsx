// An on/off switch: a pill whose knob slides to the right when on.

export interface ToggleProps {
  value: boolean;
  onChange: (value: boolean) => void;
  /** The accessible name, when no visible label names the switch. */
  label?: string;
}

export default function Toggle({ value, onChange, label }: ToggleProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={value}
      aria-label={label}
      onClick={() => onChange(!value)}
      style={{
        position: 'relative',
        flexShrink: 0,
        width: 38,
        height: 22,
        borderRadius: 11,
        background: value ? 'var(--accent)' : 'var(--surface-2)',
        border: `1px solid ${value ? 'var(--accent)' : 'var(--border)'}`,
        transition: 'background 0.2s, border-color 0.2s',
      }}
    >
      <span
        style={{
          position: 'absolute',
          top: 2,
          left: 2,
          width: 16,
          height: 16,
          borderRadius: '50%',
          background: '#fff',
          transform: value ? 'translateX(16px)' : 'none',
          transition: 'transform 0.2s',
        }}
      />
    </button>
  );
}
