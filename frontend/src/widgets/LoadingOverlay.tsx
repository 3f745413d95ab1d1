// A card with the double spinner, a bold message and an optional subtitle. Full-screen it hides
// the page behind the opaque page background above everything else; otherwise it darkens and
// blurs the page above the panels and the scan progress, below the dialogs.
import DoubleSpinner from './DoubleSpinner';
import { LAYER } from './layers';
import './LoadingOverlay.css';

export interface LoadingOverlayProps {
  message?: string;
  subtitle?: string;
  fullScreen?: boolean;
}

export default function LoadingOverlay({ message = 'Loading…', subtitle, fullScreen = false }: LoadingOverlayProps) {
  return (
    <div
      data-testid={fullScreen ? 'loading-screen' : 'loading-overlay'}
      className={fullScreen ? 'loading-overlay full-screen' : 'loading-overlay'}
      style={{ zIndex: fullScreen ? LAYER.fullScreen : LAYER.loadingOverlay }}
    >
      <div className="loading-card">
        <DoubleSpinner />
        <div className="loading-message">{message}</div>
        {subtitle && <div className="loading-subtitle">{subtitle}</div>}
      </div>
    </div>
  );
}
