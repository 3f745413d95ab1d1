// The header's sign of a newer release, right after the product name; a click opens its notice.

export interface UpdatePillProps {
  version: string;
  onOpen: () => void;
}

export default function UpdatePill({ version, onOpen }: UpdatePillProps) {
  return (
    <button
      type="button"
      title={`Update available: ${version}`}
      onClick={onOpen}
      style={{
        marginLeft: 8,
        padding: '2px 8px',
        fontSize: 11,
        fontWeight: 600,
        lineHeight: '16px',
        color: 'var(--accent-hover)',
        background: 'rgba(99, 102, 241, 0.18)',
        border: '1px solid rgba(99, 102, 241, 0.4)',
        borderRadius: 999,
      }}
    >
      {version}
    </button>
  );
}
