
export interface PermissionsOnboardingModalProps {
  onClose: () => void;
}

// Placeholder until the screen is built; it carries its name so tests can find it.
export default function PermissionsOnboardingModal(_props: PermissionsOnboardingModalProps) {
  return <div data-testid="PermissionsOnboardingModal" />;
}
