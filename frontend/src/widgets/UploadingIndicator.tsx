import Spinner from './Spinner';

/** An upload under way: a spinner with "Uploading…", or a dark layer over its container. */
export default function UploadingIndicator({ inline = false }: { inline?: boolean }) {
  if (inline) {
    return (
      <span style={{ display: 'inline-flex', alignItems: 'center', gap: 8, fontSize: 13, color: 'var(--text-muted)' }}>
        <Spinner size={20} />
        Uploading…
      </span>
    );
  }
  return (
    <div
      data-testid="uploading-layer"
      style={{
        position: 'absolute',
        inset: 0,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: 'rgba(0, 0, 0, 0.5)',
      }}
    >
      <Spinner size={20} />
    </div>
  );
}
