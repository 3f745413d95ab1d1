import { EyeOff, Trash2, X } from 'lucide-react';
import '../widgets/widgets.css';
import { LAYER } from '../widgets/layers';

export interface BulkActionBarProps {
  count: number;
  onHide: () => void;
  onDelete: () => void;
  onCancel: () => void;
  disabled: boolean;
}

/** The floating bar of the actions on the selected plug-ins; nothing while none is selected. */
export default function BulkActionBar({ count, onHide, onDelete, onCancel, disabled }: BulkActionBarProps) {
  if (count === 0) return null;
  const button = {
    display: 'inline-flex',
    alignItems: 'center',
    gap: 6,
    padding: '7px 13px',
    borderRadius: 'var(--radius)',
    fontSize: 13,
    fontWeight: 600,
    opacity: disabled ? 0.5 : 1,
    cursor: disabled ? 'default' : 'pointer',
  } as const;
  return (
    <div
      role="toolbar"
      aria-label="Bulk actions"
      style={{
        position: 'fixed',
        right: 24,
        bottom: 24,
        zIndex: LAYER.bulkBar,
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '10px 12px 10px 18px',
        borderRadius: 12,
        background: 'var(--surface)',
        border: '1px solid rgba(167, 139, 250, 0.45)',
        boxShadow: '0 14px 40px rgba(0, 0, 0, 0.5)',
        animation: 'slideUpIn 0.18s ease-out',
      }}
    >
      <span style={{ fontSize: 13.5, color: 'var(--text-dim)', marginRight: 6 }}>
        <b style={{ color: '#a78bfa' }}>{count}</b> selected
      </span>
      <button type="button" disabled={disabled} onClick={onHide} style={{ ...button, background: 'var(--surface-2)', color: 'var(--text)', border: '1px solid var(--border)' }}>
        <EyeOff size={14} aria-hidden /> Hide
      </button>
      <button type="button" disabled={disabled} onClick={onDelete} style={{ ...button, background: 'transparent', color: '#ef4444', border: '1px solid #ef4444' }}>
        <Trash2 size={14} aria-hidden /> Delete
      </button>
      <button
        type="button"
        disabled={disabled}
        onClick={onCancel}
        title="Clear selection"
        aria-label="Clear selection"
        style={{ ...button, padding: 7, background: 'var(--surface-2)', color: 'var(--text-dim)', border: '1px solid var(--border)' }}
      >
        <X size={15} aria-hidden />
      </button>
    </div>
  );
}
