// A labelled value, broken anywhere to fit.
import FieldLabel from './FieldLabel';

export interface FieldProps {
  label: string;
  value: string;
  capitalize?: boolean;
  monospace?: boolean;
}

export default function Field({ label, value, capitalize = false, monospace = false }: FieldProps) {
  return (
    <div>
      <FieldLabel text={label} />
      <div
        style={{
          fontSize: 13,
          wordBreak: 'break-all',
          textTransform: capitalize ? 'capitalize' : undefined,
          fontFamily: monospace ? 'ui-monospace, Menlo, monospace' : undefined,
        }}
      >
        {value}
      </div>
    </div>
  );
}
