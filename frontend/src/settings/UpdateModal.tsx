
export interface UpdateModalProps {
  version: string;
  downloadUrl: string;
  onDownload: () => void;
  onDismiss: () => void;
}

// Placeholder until the screen is built; it carries its name so tests can find it.
export default function UpdateModal(_props: UpdateModalProps) {
  return <div data-testid="UpdateModal" />;
}
