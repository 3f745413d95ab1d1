import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { LAYER } from './layers';

export const SLIDE_MS = 220;

export interface SlidePanelProps {
  onClose: () => void;
  canClose?: boolean;
  header?: ReactNode;
  children?: ReactNode;
  /** The drawer's name for assistive technology. */
  label?: string;
}

/**
 * A drawer along the right edge over a dimmed backdrop. The backdrop, the cross and Escape
 * close it when it may close: it slides out and calls onClose once the slide has ended.
 */
export default function SlidePanel({ onClose, canClose = true, header, children, label }: SlidePanelProps) {
  const [closing, setClosing] = useState(false);
  const closingRef = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  const latest = useRef({ onClose, canClose });
  latest.current = { onClose, canClose };

  const close = useCallback(() => {
    if (!latest.current.canClose || closingRef.current) return;
    closingRef.current = true;
    setClosing(true);
    timer.current = setTimeout(() => latest.current.onClose(), SLIDE_MS);
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [close]);

  useEffect(() => () => clearTimeout(timer.current), []);

  return (
    <>
      <div
        data-testid="slide-panel-backdrop"
        onClick={close}
        style={{
          position: 'fixed',
          inset: 0,
          zIndex: LAYER.panelBackdrop,
          background: 'rgba(0, 0, 0, 0.35)',
          animation: `${closing ? 'fadeOut' : 'fadeIn'} ${SLIDE_MS}ms ease forwards`,
        }}
      />
      <aside
        data-testid="slide-panel"
        role="dialog"
        aria-modal="true"
        aria-label={label}
        style={{
          position: 'fixed',
          top: 0,
          right: 0,
          bottom: 0,
          width: 480,
          maxWidth: '100vw',
          zIndex: LAYER.panel,
          display: 'flex',
          flexDirection: 'column',
          background: 'var(--surface)',
          borderLeft: '1px solid var(--border)',
          boxShadow: '-12px 0 40px rgba(0, 0, 0, 0.45)',
          animation: `${closing ? 'slideOutRight' : 'slideInRight'} ${SLIDE_MS}ms ease forwards`,
        }}
      >
        <header
          style={{
            display: 'flex',
            alignItems: 'flex-start',
            gap: 12,
            padding: '18px 20px 14px',
            borderBottom: '1px solid var(--border)',
          }}
        >
          <div style={{ flex: 1, minWidth: 0 }}>{header}</div>
          <button
            type="button"
            aria-label="Close"
            title="Close"
            disabled={!canClose}
            onClick={close}
            style={{
              display: 'inline-flex',
              padding: 6,
              borderRadius: 6,
              background: 'transparent',
              color: 'var(--text-dim)',
              opacity: canClose ? 1 : 0.5,
              cursor: canClose ? 'pointer' : 'default',
            }}
          >
            <X size={18} aria-hidden />
          </button>
        </header>
        <div
          style={{
            flex: 1,
            overflowY: 'auto',
            padding: '18px 20px 28px',
            display: 'flex',
            flexDirection: 'column',
            gap: 18,
            WebkitUserSelect: 'text',
            userSelect: 'text',
          }}
        >
          {children}
        </div>
      </aside>
    </>
  );
}
