// A confirmation card over a darkened, blurred page. Escape cancels and Enter confirms (unless
// busy); an optional acknowledgement must be ticked before the confirm action unblocks.
import { useEffect, useState } from 'react';
import { Check, TriangleAlert, X } from 'lucide-react';
import ModalLayer from './ModalLayer';

export interface ConfirmDialogProps {
  title: string;
  message: string;
  error?: string | null;
  confirmText?: string;
  cancelText?: string;
  danger?: boolean;
  busy?: boolean;
  acknowledgement?: string;
  onConfirm: () => void;
  onCancel: () => void;
}

const ERROR = '#ef4444';

export default function ConfirmDialog({
  title,
  message,
  error,
  confirmText = 'Confirm',
  cancelText = 'Cancel',
  danger = false,
  busy = false,
  acknowledgement,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  const [acknowledged, setAcknowledged] = useState(false);
  const blocked = busy || (acknowledgement !== undefined && !acknowledged);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (busy) return;
      if (e.key === 'Escape') onCancel();
      else if (e.key === 'Enter' && !blocked) {
        e.preventDefault();
        onConfirm();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [busy, blocked, onCancel, onConfirm]);

  const tint = danger ? 'rgba(239, 68, 68, 0.12)' : 'rgba(99, 102, 241, 0.18)';
  return (
    <ModalLayer
      dim={0.55}
      testId="confirm-dialog"
      onClick={(e) => {
        if (e.target === e.currentTarget && !busy) onCancel();
      }}
      style={{ animation: 'fadeIn 180ms ease-out' }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        style={{
          position: 'relative',
          width: 360,
          padding: 22,
          display: 'flex',
          flexDirection: 'column',
          gap: 12,
          background: 'var(--surface)',
          border: '1px solid var(--border)',
          borderRadius: 14,
          boxShadow: '0 24px 60px rgba(0, 0, 0, 0.5)',
        }}
      >
        <button
          aria-label="Close"
          disabled={busy}
          onClick={onCancel}
          style={{
            position: 'absolute',
            top: 12,
            right: 12,
            width: 26,
            height: 26,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            borderRadius: 6,
            background: 'transparent',
            color: 'var(--text-muted)',
            opacity: busy ? 0.5 : 1,
          }}
        >
          <X size={16} />
        </button>
        <div
          style={{
            width: 40,
            height: 40,
            borderRadius: 10,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            background: tint,
            color: danger ? ERROR : 'var(--accent)',
          }}
        >
          <TriangleAlert size={20} />
        </div>
        <div style={{ fontSize: 17, fontWeight: 700 }}>{title}</div>
        {/* A message of several paragraphs keeps its line breaks. */}
        <div style={{ fontSize: 13, lineHeight: 1.5, color: 'var(--text-dim)', whiteSpace: 'pre-line' }}>{message}</div>
        {error && (
          <div
            role="alert"
            style={{
              fontSize: 12,
              color: ERROR,
              background: 'rgba(239, 68, 68, 0.1)',
              border: '1px solid rgba(239, 68, 68, 0.3)',
              borderRadius: 6,
              padding: '8px 10px',
              userSelect: 'text',
            }}
          >
            {error}
          </div>
        )}
        {acknowledgement !== undefined && (
          <label
            onClick={(e) => {
              e.preventDefault();
              if (!busy) setAcknowledged((v) => !v);
            }}
            style={{
              display: 'flex',
              alignItems: 'flex-start',
              gap: 8,
              padding: '8px 10px',
              fontSize: 12,
              borderRadius: 6,
              cursor: busy ? 'default' : 'pointer',
              border: `1px solid ${acknowledged ? 'rgba(239, 68, 68, 0.4)' : 'var(--border)'}`,
              background: acknowledged ? 'rgba(239, 68, 68, 0.1)' : 'transparent',
            }}
          >
            <input type="checkbox" checked={acknowledged} readOnly tabIndex={-1} style={{ display: 'none' }} />
            <span
              aria-hidden
              style={{
                width: 16,
                height: 16,
                flexShrink: 0,
                borderRadius: 4,
                display: 'flex',
                alignItems: 'center',
                justifyContent: 'center',
                border: `1px solid ${acknowledged ? ERROR : 'var(--border)'}`,
                background: acknowledged ? ERROR : 'transparent',
                color: '#fff',
              }}
            >
              {acknowledged && <Check size={12} />}
            </span>
            <span>{acknowledgement}</span>
          </label>
        )}
        <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 6 }}>
          {cancelText !== '' && (
            <button
              disabled={busy}
              onClick={onCancel}
              style={{
                padding: '8px 14px',
                fontSize: 13,
                borderRadius: 'var(--radius)',
                background: 'var(--surface-2)',
                color: 'var(--text)',
                border: '1px solid var(--border)',
                opacity: busy ? 0.5 : 1,
              }}
            >
              {cancelText}
            </button>
          )}
          <button
            disabled={blocked}
            onClick={onConfirm}
            style={{
              padding: '8px 16px',
              fontSize: 13,
              fontWeight: 600,
              borderRadius: 'var(--radius)',
              color: '#fff',
              background: blocked ? 'var(--surface-2)' : danger ? ERROR : 'var(--accent)',
              opacity: blocked ? 0.6 : 1,
              cursor: blocked ? 'default' : 'pointer',
            }}
          >
            {busy ? '…' : confirmText}
          </button>
        </div>
      </div>
    </ModalLayer>
  );
}
