// The notice on a Waves plug-in of this computer: Waves Central installs and removes it.
import { ExternalLink, Lock } from 'lucide-react';
import { openExternal } from '../openers';
import './details.css';

export const WAVES_CENTRAL_APP = '/Applications/Waves Central.app';
export const WAVES_CENTRAL_DOWNLOAD = 'https://www.waves.com/downloads/central';

/** Opens Waves Central, or its download page when it cannot be opened. */
async function openWavesCentral() {
  if (!(await openExternal(WAVES_CENTRAL_APP, { quiet: true }))) await openExternal(WAVES_CENTRAL_DOWNLOAD);
}

export default function WavesCentralBox() {
  return (
    <div data-testid="waves-box" className="waves-box">
      <div className="waves-box-title">
        <Lock size={15} color="#a78bfa" aria-hidden /> Managed by Waves Central
      </div>
      <p>
        Waves plugins can only be installed and removed via Waves Central — this is required for licenses and
        dependencies to work correctly. To remove this plugin, open Waves Central → Plug-Ins → right click → Uninstall.
      </p>
      <button type="button" onClick={() => void openWavesCentral()} className="waves-box-open">
        <ExternalLink size={13} aria-hidden /> Open Waves Central
      </button>
    </div>
  );
}
