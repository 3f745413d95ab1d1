
export interface BulkActionBarProps {
  count: number;
  onHide: () => void;
  onDelete: () => void;
  onCancel: () => void;
  disabled: boolean;
}

// Placeholder until the screen is built; it carries its name so tests can find it.
export default function BulkActionBar(_props: BulkActionBarProps) {
  return <div data-testid="BulkActionBar" />;
}
