// Placeholder until the screen is built; it carries its name so tests can find it.
export default function ChainsView() {
  return <div data-testid="ChainsView" />;
}
