import './widgets.css';

/** A small bold upper-case label above a value. */
export default function FieldLabel({ text }: { text: string }) {
  return <div className="field-label">{text}</div>;
}
