import type { ScanProgress } from '../records';

export interface ScanProgressModalProps {
  progress: ScanProgress | null;
  onCancel: () => void;
  hideCancel?: boolean;
}

// Placeholder until the screen is built; it carries its name so tests can find it.
export default function ScanProgressModal(_props: ScanProgressModalProps) {
  return <div data-testid="ScanProgressModal" />;
}
