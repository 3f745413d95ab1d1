/** A small bold upper-case label above a value. */
export default function FieldLabel({ text }: { text: string }) {
  return (
    <div
      style={{
        fontSize: 10.5,
        fontWeight: 700,
        textTransform: 'uppercase',
        letterSpacing: 1,
        color: 'var(--text-muted)',
        marginBottom: 5,
      }}
    >
      {text}
    </div>
  );
}
