// Shown once after the first sign-in: what macOS will ask Varnoth for, and how to undo a "Deny".
import { X } from 'lucide-react';
import ModalLayer from '../widgets/ModalLayer';
import PermissionsList from './PermissionsList';

export interface PermissionsOnboardingModalProps {
  onClose: () => void;
}

export default function PermissionsOnboardingModal({ onClose }: PermissionsOnboardingModalProps) {
  return (
    <ModalLayer dim={0.7} testId="PermissionsOnboardingModal">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="onboarding-title"
        style={{
          position: 'relative',
          width: 560,
          maxWidth: 'calc(100vw - 32px)',
          maxHeight: '85vh',
          overflowY: 'auto',
          padding: '28px 28px 24px',
          display: 'flex',
          flexDirection: 'column',
          gap: 16,
          background: 'var(--bg)',
          border: '1px solid var(--border)',
          borderRadius: 16,
          boxShadow: '0 20px 60px rgba(0, 0, 0, 0.5)',
        }}
      >
        <button
          type="button"
          title="Close"
          aria-label="Close"
          onClick={onClose}
          style={{
            position: 'absolute',
            top: 14,
            right: 14,
            width: 28,
            height: 28,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            color: 'var(--text-muted)',
            background: 'transparent',
            borderRadius: 6,
          }}
        >
          <X size={16} />
        </button>
        <h2 id="onboarding-title" style={{ fontSize: 20, fontWeight: 700, paddingRight: 32 }}>
          Welcome to Varnoth
        </h2>
        <p style={{ fontSize: 13, lineHeight: 1.55, color: 'var(--text-dim)' }}>
          Before you start, here are the macOS permissions Varnoth will request as you use it. They cannot be granted all
          at once — macOS will prompt for each one the first time it's actually needed.
        </p>
        <PermissionsList />
        <div
          style={{
            padding: '12px 14px',
            fontSize: 12,
            lineHeight: 1.55,
            color: 'var(--text-dim)',
            background: 'rgba(99, 102, 241, 0.1)',
            border: '1px solid rgba(99, 102, 241, 0.3)',
            borderRadius: 'var(--radius)',
          }}
        >
          <strong style={{ color: 'var(--text)' }}>If you accidentally clicked Deny —</strong> open the corresponding
          System Settings page via the button above and toggle Varnoth on. You won't have to deal with this again.
        </div>
        <div style={{ display: 'flex', justifyContent: 'flex-end' }}>
          <button
            type="button"
            onClick={onClose}
            style={{
              padding: '9px 20px',
              fontSize: 14,
              fontWeight: 600,
              color: '#fff',
              background: 'var(--accent)',
              borderRadius: 'var(--radius)',
            }}
          >
            Got it
          </button>
        </div>
      </div>
    </ModalLayer>
  );
}
