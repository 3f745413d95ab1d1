import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { FocusScope } from '@radix-ui/react-focus-scope';
import { focusContainer, keepFocus } from './Dialog';
import { useLayer } from './layerStack';
import { LAYER } from './layers';
import './SlidePanel.css';

export const SLIDE_MS = 220;

export interface SlidePanelProps {
  onClose: () => void;
  canClose?: boolean;
  header?: ReactNode;
  children?: ReactNode;
  /** The drawer's name for assistive technology. */
  label: string;
}

/**
 * A drawer along the right edge over a dimmed backdrop. The backdrop, the cross and Escape
 * (while it lies on top) close it when it may close: it slides out and calls onClose once the
 * slide has ended. While it is shown it holds the keyboard focus (Tab goes round its controls),
 * and gives it back to where it was when it goes. Under a dialog or an overlay it is inert.
 */
export default function SlidePanel({ onClose, canClose = true, header, children, label }: SlidePanelProps) {
  const [closing, setClosing] = useState(false);
  const closingRef = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  const backdrop = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLElement>(null);
  const latest = useRef({ onClose, canClose });
  latest.current = { onClose, canClose };

  const close = useCallback(() => {
    if (!latest.current.canClose || closingRef.current) return;
    closingRef.current = true;
    setClosing(true);
    timer.current = setTimeout(() => latest.current.onClose(), SLIDE_MS);
  }, []);

  useLayer(LAYER.panelBackdrop, [backdrop, panel], { onEscape: close });
  useEffect(() => () => clearTimeout(timer.current), []);

  const slide = { animationDuration: `${SLIDE_MS}ms` };
  return (
    <>
      <div
        data-testid="slide-panel-backdrop"
        className={closing ? 'slide-panel-backdrop closing' : 'slide-panel-backdrop'}
        onClick={close}
        style={{ zIndex: LAYER.panelBackdrop, ...slide }}
        ref={backdrop}
      />
      <FocusScope asChild trapped loop onMountAutoFocus={focusContainer} onUnmountAutoFocus={keepFocus}>
        <aside
          data-testid="slide-panel"
          role="dialog"
          aria-modal="true"
          aria-label={label}
          className={closing ? 'slide-panel closing' : 'slide-panel'}
          style={{ zIndex: LAYER.panel, ...slide }}
          ref={panel}
        >
          <header className="slide-panel-header">
            <div className="slide-panel-heading">{header}</div>
            <button type="button" aria-label="Close" title="Close" disabled={!canClose} onClick={close} className="slide-panel-close">
              <X size={18} aria-hidden />
            </button>
          </header>
          <div className="slide-panel-body">{children}</div>
        </aside>
      </FocusScope>
    </>
  );
}
