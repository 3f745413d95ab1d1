
export interface SettingsViewProps {
  /** Runs after a machine was removed. */
  onAfterDelete: () => void;
}

// Placeholder until the screen is built; it carries its name so tests can find it.
export default function SettingsView(_props: SettingsViewProps) {
  return <div data-testid="SettingsView" />;
}
