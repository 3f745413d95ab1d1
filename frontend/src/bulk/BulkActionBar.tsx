import { useRef } from 'react';
import { EyeOff, Trash2, X } from 'lucide-react';
import Button from '../widgets/Button';
import { LAYER } from '../widgets/layers';
import { useFocusPassesToSelection } from '../widgets/layerStack';
import './bulk.css';

export interface BulkActionBarProps {
  count: number;
  onHide: () => void;
  onDelete: () => void;
  onCancel: () => void;
  disabled: boolean;
}

/**
 * The floating bar of the actions on the selected plug-ins; nothing while none is selected. When
 * it goes with the focus (its action done, the selection cleared), the focus goes to the list.
 */
export default function BulkActionBar(props: BulkActionBarProps) {
  return props.count === 0 ? null : <Bar {...props} />;
}

function Bar({ count, onHide, onDelete, onCancel, disabled }: BulkActionBarProps) {
  const self = useRef<HTMLDivElement>(null);
  useFocusPassesToSelection(self);
  return (
    <div ref={self} role="toolbar" aria-label="Bulk actions" className="bulk-bar" style={{ zIndex: LAYER.bulkBar }}>
      <span className="bulk-bar-count">
        <b>{count}</b> selected
      </span>
      <Button disabled={disabled} onClick={onHide} className="bulk-bar-button">
        <EyeOff size={14} aria-hidden /> Hide
      </Button>
      <Button variant="danger" disabled={disabled} onClick={onDelete} className="bulk-bar-button">
        <Trash2 size={14} aria-hidden /> Delete
      </Button>
      <Button disabled={disabled} onClick={onCancel} title="Clear selection" aria-label="Clear selection" className="bulk-bar-button bulk-bar-clear">
        <X size={15} aria-hidden />
      </Button>
    </div>
  );
}
