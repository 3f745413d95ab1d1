
export interface BulkDeleteProgressModalProps {
  totalCount: number;
}

// Placeholder until the screen is built; it carries its name so tests can find it.
export default function BulkDeleteProgressModal(_props: BulkDeleteProgressModalProps) {
  return <div data-testid="BulkDeleteProgressModal" />;
}
