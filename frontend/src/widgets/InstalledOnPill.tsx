import { Monitor } from 'lucide-react';

/** The machine a plug-in is installed on, as a small pill. */
export default function InstalledOnPill({ label }: { label: string }) {
  return (
    <span
      title={`Installed on: ${label}`}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 4,
        maxWidth: 160,
        padding: '2px 8px',
        borderRadius: 999,
        background: 'var(--surface-2)',
        border: '1px solid var(--border)',
        color: 'var(--text-dim)',
        fontSize: 11,
        flexShrink: 0,
      }}
    >
      <Monitor size={11} aria-hidden style={{ flexShrink: 0 }} />
      <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{label}</span>
    </span>
  );
}
