// The banner over the comparison when the reachability check finds that other machines cannot
// connect to this one; on macOS with a button to the firewall's settings.
import { AlertTriangle } from 'lucide-react';
import { invoke } from '../bridge';
import { platformWords } from '../platform';
import './CompareView.css';

const FIREWALL_SETTINGS = 'x-apple.systempreferences:com.apple.preference.security?Firewall';

export default function ReachabilityBanner({ lanIp, firewallButton }: { lanIp: string | null; firewallButton: boolean }) {
  return (
    <div role="status" className="reach-banner">
      <AlertTriangle size={16} />
      <div className="reach-banner-text">
        <strong>Other machines can't reach this one.</strong>{' '}
        <span>
          {lanIp
            ? `Your LAN IP ${lanIp}:17847 doesn't accept incoming connections — usually ${platformWords().firewall} blocks Varnoth. Pull from this machine still works, but other machines won't be able to pull from you until you allow it.`
            : "Couldn't determine your LAN IP — check that you're connected to a network."}
        </span>
      </div>
      {firewallButton && (
        <button type="button" onClick={() => invoke('open_external', { target: FIREWALL_SETTINGS }).catch(() => {})} className="reach-banner-button">
          Open Firewall Settings
        </button>
      )}
    </div>
  );
}
