import { Monitor } from 'lucide-react';
import './widgets.css';

/** The machine a plug-in is installed on, as a small pill. */
export default function InstalledOnPill({ label }: { label: string }) {
  return (
    <span title={`Installed on: ${label}`} className="installed-on">
      <Monitor size={11} aria-hidden />
      <span>{label}</span>
    </span>
  );
}
