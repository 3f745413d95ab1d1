// Shows that an upload runs: inline a spinner with "Uploading…", otherwise a dark layer with a
// centred spinner over its container.
import Spinner from './Spinner';

export default function UploadingIndicator({ inline = false }: { inline?: boolean }) {
  if (inline)
    return (
      <span style={{ display: 'inline-flex', alignItems: 'center', gap: 8, color: 'var(--text-muted)', fontSize: 13 }}>
        <Spinner size={20} /> Uploading…
      </span>
    );
  return (
    <div data-testid="uploading-layer" style={{ position: 'absolute', inset: 0, display: 'flex', alignItems: 'center', justifyContent: 'center', background: 'rgba(0, 0, 0, 0.5)' }}>
      <Spinner size={20} />
    </div>
  );
}
