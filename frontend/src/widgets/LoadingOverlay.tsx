// A card with the double spinner, a bold message and an optional subtitle. Full-screen it hides
// the page behind the opaque page background above everything else; otherwise it darkens and
// blurs the page above the panels and the scan progress, below the dialogs. What it covers is
// closed to the keyboard too: shown on top, it holds the focus on its card (it has no controls,
// so Tab stays there, and Escape closes nothing behind it) and gives it back to where it was
// when it goes.
import { useLayoutEffect, useRef, type KeyboardEvent } from 'react';
import DoubleSpinner from './DoubleSpinner';
import { isCovered, useLayer } from './layerStack';
import { LAYER } from './layers';
import './LoadingOverlay.css';

export interface LoadingOverlayProps {
  message?: string;
  subtitle?: string;
  fullScreen?: boolean;
}

/** Takes the focus onto the card when it is shown on top (the layer stack gives it back). */
function useHeldFocus(card: React.RefObject<HTMLDivElement>) {
  useLayoutEffect(() => {
    const el = card.current;
    if (el && !isCovered(el)) el.focus({ preventScroll: true });
  }, [card]);
}

const holdTab = (e: KeyboardEvent) => {
  if (e.key === 'Tab') e.preventDefault();
};

export default function LoadingOverlay({ message = 'Loading…', subtitle, fullScreen = false }: LoadingOverlayProps) {
  const layer = useRef<HTMLDivElement>(null);
  const card = useRef<HTMLDivElement>(null);
  useLayer(fullScreen ? LAYER.fullScreen : LAYER.loadingOverlay, [layer]);
  useHeldFocus(card);
  return (
    <div
      ref={layer}
      data-testid={fullScreen ? 'loading-screen' : 'loading-overlay'}
      className={fullScreen ? 'loading-overlay full-screen' : 'loading-overlay'}
      style={{ zIndex: fullScreen ? LAYER.fullScreen : LAYER.loadingOverlay }}
    >
      <div ref={card} role="dialog" aria-modal="true" aria-busy="true" aria-label={message} tabIndex={-1} onKeyDown={holdTab} className="loading-card">
        <DoubleSpinner />
        <div className="loading-message">{message}</div>
        {subtitle && <div className="loading-subtitle">{subtitle}</div>}
      </div>
    </div>
  );
}
