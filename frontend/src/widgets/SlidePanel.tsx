// A drawer along the right edge over a darkened backdrop. A click on the backdrop, the close
// button or Escape closes it (only while it may close): it slides out and then calls onClose.
import { useCallback, useRef, useState, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { LAYER } from './layers';
import { useEscapeKey } from './useEscapeKey';

export const SLIDE_MS = 220;

export interface SlidePanelProps {
  onClose: () => void;
  canClose?: boolean;
  header: ReactNode;
  children: ReactNode;
}

export default function SlidePanel({ onClose, canClose = true, header, children }: SlidePanelProps) {
  const [closing, setClosing] = useState(false);
  const closingRef = useRef(false);
  const close = useCallback(() => {
    if (!canClose || closingRef.current) return;
    closingRef.current = true;
    setClosing(true);
    setTimeout(onClose, SLIDE_MS);
  }, [canClose, onClose]);

  useEscapeKey(close);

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
          animation: `${closing ? 'fadeOut' : 'fadeIn'} ${SLIDE_MS}ms ease-out forwards`,
        }}
      />
      <aside
        role="complementary"
        data-testid="slide-panel"
        style={{
          position: 'fixed',
          top: 0,
          right: 0,
          bottom: 0,
          width: 480,
          zIndex: LAYER.panel,
          display: 'flex',
          flexDirection: 'column',
          background: 'var(--surface)',
          borderLeft: '1px solid var(--border)',
          boxShadow: '-16px 0 40px rgba(0, 0, 0, 0.4)',
          animation: `${closing ? 'slideOutRight' : 'slideInRight'} ${SLIDE_MS}ms ease-out forwards`,
        }}
      >
        <div style={{ display: 'flex', alignItems: 'flex-start', gap: 12, padding: '18px 20px', borderBottom: '1px solid var(--border)' }}>
          <div style={{ flex: 1, minWidth: 0 }}>{header}</div>
          <button
            aria-label="Close"
            disabled={!canClose}
            onClick={close}
            style={{ background: 'transparent', color: 'var(--text-muted)', opacity: canClose ? 1 : 0.5, padding: 4, borderRadius: 6 }}
          >
            <X size={18} />
          </button>
        </div>
        <div style={{ flex: 1, overflowY: 'auto', padding: 20, display: 'flex', flexDirection: 'column', gap: 18, userSelect: 'text' }}>
          {children}
        </div>
      </aside>
    </>
  );
}
