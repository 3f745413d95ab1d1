// The macOS permissions Varnoth asks for, what each is for and when macOS asks, with a button to
// the System Settings page where each can be granted again.
import { ExternalLink, FolderLock, KeyRound, ShieldCheck, type LucideIcon } from 'lucide-react';
import { invoke } from '../bridge';
import Panel from '../widgets/Panel';
import './permissions.css';
import { errorText } from '../root/notify';

interface Permission {
  title: string;
  description: string;
  when: string;
  link: string | null;
  Icon: LucideIcon;
}

export const PERMISSIONS: readonly Permission[] = [
  {
    title: 'App Management',
    description:
      'To install and remove audio plugins from /Library/Audio/Plug-Ins/. macOS considers .vst3/.component as signed apps and protects them.',
    when: 'Asked on first Pull or Delete with admin elevation.',
    link: 'x-apple.systempreferences:com.apple.preference.security?Privacy_AppManagement',
    Icon: FolderLock,
  },
  {
    title: 'Incoming Network Connections (Firewall)',
    description:
      'So another machine can connect to this one for P2P transfer. macOS will ask when the transfer HTTP server first binds the port.',
    when: 'Asked on first app launch after login.',
    link: 'x-apple.systempreferences:com.apple.preference.security?General',
    Icon: ShieldCheck,
  },
  {
    title: 'Admin Password (sudo)',
    description:
      'Required to write files into system folders (/Library/Audio/Plug-Ins/). Varnoth uses macOS standard prompt — your password is never stored.',
    when: 'Asked on each Pull / Delete operation (cached for ~5 min after correct entry).',
    link: null,
    Icon: KeyRound,
  },
];

function openSettingsPage(target: string) {
  invoke('open_external', { target }).catch((e) => console.error('[permissions] open_external failed:', errorText(e)));
}

export default function PermissionsList() {
  return (
    <div className="permissions">
      {PERMISSIONS.map(({ title, description, when, link, Icon }) => (
        <Panel key={title} className="permission">
          <div className="permission-icon">
            <Icon size={16} color="#a78bfa" />
          </div>
          <div className="permission-text">
            <div className="permission-title">{title}</div>
            <div className="permission-description">{description}</div>
            <div className="permission-when">{when}</div>
            {link && (
              <button type="button" onClick={() => openSettingsPage(link)} className="permission-open">
                <ExternalLink size={12} />
                Open in System Settings
              </button>
            )}
          </div>
        </Panel>
      ))}
    </div>
  );
}
