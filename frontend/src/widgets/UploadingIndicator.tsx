import Spinner from './Spinner';
import './widgets.css';

/** An upload under way: a spinner with "Uploading…", or a dark layer over its container. */
export default function UploadingIndicator({ inline = false }: { inline?: boolean }) {
  if (inline) {
    return (
      <span className="uploading-inline">
        <Spinner size={20} />
        Uploading…
      </span>
    );
  }
  return (
    <div data-testid="uploading-layer" className="uploading-layer">
      <Spinner size={20} />
    </div>
  );
}
