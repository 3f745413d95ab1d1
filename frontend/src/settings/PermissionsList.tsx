// The macOS permissions Varnoth asks for, what each is for and when macOS asks, with a button to
// the System Settings page where each can be granted again.
import { ExternalLink, FolderLock, KeyRound, ShieldCheck, type LucideIcon } from 'lucide-react';
import { invoke } from '../bridge';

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
  invoke('open_external', { target }).catch((e) => console.error('[permissions] open_external failed:', e));
}

export default function PermissionsList() {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
      {PERMISSIONS.map(({ title, description, when, link, Icon }) => (
        <div
          key={title}
          style={{
            display: 'flex',
            gap: 12,
            padding: 14,
            background: 'var(--surface)',
            border: '1px solid var(--border)',
            borderRadius: 'var(--radius)',
          }}
        >
          <div
            style={{
              width: 32,
              height: 32,
              flexShrink: 0,
              display: 'flex',
              alignItems: 'center',
              justifyContent: 'center',
              borderRadius: 8,
              background: 'rgba(167, 139, 250, 0.15)',
            }}
          >
            <Icon size={16} color="#a78bfa" />
          </div>
          <div style={{ display: 'flex', flexDirection: 'column', gap: 4, minWidth: 0 }}>
            <div style={{ fontSize: 14, fontWeight: 600 }}>{title}</div>
            <div style={{ fontSize: 12, color: 'var(--text-muted)', lineHeight: 1.45 }}>{description}</div>
            <div style={{ fontSize: 11, fontStyle: 'italic', color: 'var(--text-dim)' }}>{when}</div>
            {link && (
              <button
                type="button"
                onClick={() => openSettingsPage(link)}
                style={{
                  alignSelf: 'flex-start',
                  marginTop: 4,
                  display: 'inline-flex',
                  alignItems: 'center',
                  gap: 6,
                  padding: '4px 10px',
                  fontSize: 12,
                  color: 'var(--text)',
                  background: 'transparent',
                  border: '1px solid var(--border)',
                  borderRadius: 6,
                }}
              >
                <ExternalLink size={12} />
                Open in System Settings
              </button>
            )}
          </div>
        </div>
      ))}
    </div>
  );
}
