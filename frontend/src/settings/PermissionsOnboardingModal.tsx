// Shown once after the first sign-in: what macOS will ask Varnoth for, and how to undo a "Deny".
import { X } from 'lucide-react';
import Button from '../widgets/Button';
import Dialog from '../widgets/Dialog';
import PermissionsList from './PermissionsList';
import './permissions.css';

export interface PermissionsOnboardingModalProps {
  onClose: () => void;
}

/** The close button, "Got it" and Escape close it. */
export default function PermissionsOnboardingModal({ onClose }: PermissionsOnboardingModalProps) {
  return (
    <Dialog dim={0.7} onEscape={onClose} testId="PermissionsOnboardingModal" className="onboarding" aria-labelledby="onboarding-title">
      <button type="button" title="Close" aria-label="Close" onClick={onClose} className="onboarding-close">
        <X size={16} />
      </button>
      <h2 id="onboarding-title">Welcome to Varnoth</h2>
      <p>
        Before you start, here are the macOS permissions Varnoth will request as you use it. They cannot be granted all
        at once — macOS will prompt for each one the first time it's actually needed.
      </p>
      <PermissionsList />
      <div className="onboarding-deny">
        <strong>If you accidentally clicked Deny —</strong> open the corresponding
        System Settings page via the button above and toggle Varnoth on. You won't have to deal with this again.
      </div>
      <div className="onboarding-actions">
        <Button variant="primary" onClick={onClose} className="onboarding-done">
          Got it
        </Button>
      </div>
    </Dialog>
  );
}
