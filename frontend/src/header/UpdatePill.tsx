// The header's sign of a newer release, right after the product name; a click opens its notice.
import './header.css';

export interface UpdatePillProps {
  version: string;
  onOpen: () => void;
}

export default function UpdatePill({ version, onOpen }: UpdatePillProps) {
  return (
    <button type="button" title={`Update available: ${version}`} onClick={onOpen} className="update-pill">
      {version}
    </button>
  );
}
