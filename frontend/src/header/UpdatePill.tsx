
export interface UpdatePillProps {
  version: string;
  /** Opens the update notice. */
  onOpen: () => void;
}

// Placeholder until the screen is built; it carries its name so tests can find it.
export default function UpdatePill(_props: UpdatePillProps) {
  return <div data-testid="UpdatePill" />;
}
