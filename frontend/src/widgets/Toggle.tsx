// An on/off switch: a pill whose knob slides to the right when on.
import './widgets.css';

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
      className={value ? 'toggle on' : 'toggle'}
    >
      <span className="toggle-knob" />
    </button>
  );
}
