// A card with the double spinner, a bold message and an optional subtitle. Full-screen it hides
// the page behind the opaque page background above everything else; otherwise it darkens and
// blurs the page above the panels and the scan progress, below the dialogs.
import DoubleSpinner from './DoubleSpinner';
import { LAYER } from './layers';

export interface LoadingOverlayProps {
  message?: string;
  subtitle?: string;
  fullScreen?: boolean;
}

export default function LoadingOverlay({ message = 'Loading…', subtitle, fullScreen = false }: LoadingOverlayProps) {
  return (
    <div
      data-testid={fullScreen ? 'loading-screen' : 'loading-overlay'}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: fullScreen ? LAYER.fullScreen : LAYER.loadingOverlay,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: fullScreen ? 'var(--bg)' : 'rgba(0, 0, 0, 0.6)',
        backdropFilter: fullScreen ? undefined : 'blur(4px)',
        animation: 'fadeIn 180ms ease-out',
      }}
    >
      <div
        style={{
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          gap: 14,
          padding: '28px 36px',
          minWidth: 240,
          background: 'var(--surface)',
          border: '1px solid var(--border)',
          borderRadius: 14,
          boxShadow: '0 20px 50px rgba(0, 0, 0, 0.45)',
        }}
      >
        <DoubleSpinner />
        <div style={{ fontWeight: 700, fontSize: 15 }}>{message}</div>
        {subtitle && <div style={{ fontSize: 13, color: 'var(--text-dim)' }}>{subtitle}</div>}
      </div>
    </div>
  );
}
