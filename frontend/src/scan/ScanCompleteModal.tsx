import type { ScanSummaryView } from '../records';

export interface ScanCompleteModalProps {
  info: ScanSummaryView;
  onClose: () => void;
}

// Placeholder until the screen is built; it carries its name so tests can find it.
export default function ScanCompleteModal(_props: ScanCompleteModalProps) {
  return <div data-testid="ScanCompleteModal" />;
}
