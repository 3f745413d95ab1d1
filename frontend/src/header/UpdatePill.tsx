// The header's sign of a newer release, right after the product name; a click opens its notice.
// The version comes from the service: a long one is cut with an ellipsis, whole in the tooltip.
import { readable } from '../readable';
import './header.css';

export interface UpdatePillProps {
  version: string;
  onOpen: () => void;
}

export default function UpdatePill({ version, onOpen }: UpdatePillProps) {
  return (
    <button type="button" title={`Update available: ${readable(version)}`} onClick={onOpen} className="update-pill">
      {readable(version)}
    </button>
  );
}
