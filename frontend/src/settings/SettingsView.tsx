// Settings: the account's clipboard preferences, the account's machines (with a copy of each
// machine's effect list and their removal) and, on macOS, the permissions it asks for.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { useSnapshot } from 'valtio';
import { Check, Copy, Crown, Trash2 } from 'lucide-react';
import { invoke } from '../bridge';
import { showsMacPermissions } from '../platform';
import { errorText } from '../root/notify';
import type { ClipboardFormat, MachineWithPlugins } from '../records';
import { appStore } from '../store';
import ConfirmDialog from '../widgets/ConfirmDialog';
import Toggle from '../widgets/Toggle';
import { formatFxList } from './formatFxList';
import PermissionsList from './PermissionsList';
import { saveUserSettings } from './saveUserSettings';

export interface SettingsViewProps {
  onAfterDelete: () => void;
}

const COPIED_MS = 1500;

const FORMATS: { value: ClipboardFormat; label: string }[] = [
  { value: 'name', label: 'Plugin name' },
  { value: 'vendor_name', label: 'Vendor — Name' },
];

const rowStyle: CSSProperties = { display: 'flex', alignItems: 'center', gap: 16, padding: '14px 16px' };
const dividedRow: CSSProperties = { ...rowStyle, borderTop: '1px solid var(--border)' };

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
      <h2 style={{ fontSize: 11, fontWeight: 600, letterSpacing: 0.8, textTransform: 'uppercase', color: 'var(--text-muted)' }}>
        {title}
      </h2>
      {children}
    </section>
  );
}

function Card({ children }: { children: ReactNode }) {
  return (
    <div style={{ background: 'var(--surface)', border: '1px solid var(--border)', borderRadius: 'var(--radius)' }}>
      {children}
    </div>
  );
}

const iconButton = (colour: string, background: string, border: string): CSSProperties => ({
  width: 32,
  height: 32,
  flexShrink: 0,
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  color: colour,
  background,
  border: `1px solid ${border}`,
  borderRadius: 6,
  transition: 'transform 0.15s, border-color 0.15s',
});

export default function SettingsView({ onAfterDelete }: SettingsViewProps) {
  const snap = useSnapshot(appStore);
  const machines = snap.cache?.machines ?? [];

  const [confirmId, setConfirmId] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [copiedId, setCopiedId] = useState<number | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  function setClipboardEnabled(value: boolean) {
    appStore.clipboardEnabled = value;
    void saveUserSettings({ clipboardEnabled: value });
  }

  function setClipboardFormat(value: ClipboardFormat) {
    appStore.clipboardFormat = value;
    void saveUserSettings({ clipboardFormat: value });
  }

  async function copyFxList(machine: MachineWithPlugins) {
    const text = formatFxList(machine);
    if (text === '') return;
    try {
      await navigator.clipboard.writeText(text);
    } catch (e) {
      console.error('[settings] copy failed:', e);
      return;
    }
    setCopiedId(machine.id);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopiedId(null), COPIED_MS);
  }

  async function deleteMachine(id: number) {
    setBusy(true);
    setError(null);
    try {
      await invoke('delete_machine', { machineId: id });
      setConfirmId(null);
      onAfterDelete();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  const confirming = confirmId === null ? undefined : machines.find((m) => m.id === confirmId);

  return (
    <div data-testid="SettingsView" style={{ flex: 1, minHeight: 0, overflowY: 'auto', padding: '32px 40px' }}>
      <div style={{ maxWidth: 640, margin: '0 auto', display: 'flex', flexDirection: 'column', gap: 28 }}>
        <h1 style={{ fontSize: 22, fontWeight: 700 }}>Settings</h1>

        <Section title="Clipboard">
          <Card>
            <div style={rowStyle}>
              <div style={{ flex: 1, minWidth: 0 }}>
                <div id="auto-copy-label" style={{ fontSize: 14, fontWeight: 500 }}>
                  Auto-copy on open
                </div>
                <div style={{ fontSize: 12, color: 'var(--text-muted)', marginTop: 3 }}>
                  Automatically copies plugin name to clipboard when the detail panel opens
                </div>
              </div>
              <Toggle value={snap.clipboardEnabled} onChange={setClipboardEnabled} label="Auto-copy on open" />
            </div>
            {snap.clipboardEnabled && (
              <div style={dividedRow}>
                <div style={{ flex: 1, fontSize: 14, fontWeight: 500 }}>Copy format</div>
                <div role="group" aria-label="Copy format" style={{ display: 'flex' }}>
                  {FORMATS.map(({ value, label }, i) => {
                    const selected = snap.clipboardFormat === value;
                    return (
                      <button
                        key={value}
                        type="button"
                        aria-pressed={selected}
                        onClick={() => setClipboardFormat(value)}
                        style={{
                          padding: '6px 12px',
                          fontSize: 12,
                          fontWeight: 500,
                          color: selected ? '#fff' : 'var(--text-dim)',
                          background: selected ? 'var(--accent)' : 'var(--surface-2)',
                          border: `1px solid ${selected ? 'var(--accent)' : 'var(--border)'}`,
                          borderRadius: i === 0 ? '6px 0 0 6px' : '0 6px 6px 0',
                          marginLeft: i === 0 ? 0 : -1,
                        }}
                      >
                        {label}
                      </button>
                    );
                  })}
                </div>
              </div>
            )}
          </Card>
        </Section>

        <Section title="Machines">
          <Card>
            {machines.length === 0 ? (
              <div style={{ ...rowStyle, fontSize: 13, color: 'var(--text-muted)' }}>
                No machines found. Run Scan to register this machine.
              </div>
            ) : (
              machines.map((machine, i) => {
                const copied = copiedId === machine.id;
                const count = machine.plugins.length;
                return (
                  <div key={machine.id} style={i === 0 ? rowStyle : dividedRow} data-testid="machine-row">
                    <div style={{ flex: 1, minWidth: 0 }}>
                      <div style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 14, fontWeight: 500 }}>
                        <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{machine.name}</span>
                        {machine.id === snap.currentMachineId && (
                          <span title="This machine" style={{ display: 'inline-flex' }}>
                            <Crown size={13} color="#fbbf24" aria-label="This machine" />
                          </span>
                        )}
                      </div>
                      <div style={{ fontSize: 12, color: 'var(--text-muted)', marginTop: 2 }}>{machine.model}</div>
                    </div>
                    <div style={{ fontSize: 12, color: 'var(--text-dim)', whiteSpace: 'nowrap' }}>
                      {count}
                      {count === 1 ? ' plugin' : ' plugins'}
                    </div>
                    <button
                      type="button"
                      title="Copy FX plugin list grouped by categories (for AI)"
                      aria-label="Copy FX plugin list grouped by categories (for AI)"
                      onClick={() => void copyFxList(machine as MachineWithPlugins)}
                      style={{
                        ...iconButton(
                          copied ? '#22c55e' : 'var(--text-dim)',
                          'var(--surface-2)',
                          copied ? 'rgba(34, 197, 94, 0.5)' : 'var(--border)',
                        ),
                        transform: copied ? 'scale(1.08)' : 'none',
                      }}
                    >
                      {copied ? <Check size={15} data-testid="copied" /> : <Copy size={15} />}
                    </button>
                    <button
                      type="button"
                      title={`Delete machine "${machine.name}"`}
                      aria-label={`Delete machine "${machine.name}"`}
                      onClick={() => {
                        setError(null);
                        setConfirmId(machine.id);
                      }}
                      style={iconButton('#ef4444', 'rgba(239, 68, 68, 0.1)', 'rgba(239, 68, 68, 0.35)')}
                    >
                      <Trash2 size={15} />
                    </button>
                  </div>
                );
              })
            )}
          </Card>
        </Section>

        {showsMacPermissions() && (
          <Section title="Permissions (macOS)">
            <PermissionsList />
          </Section>
        )}
      </div>

      {confirming && (
        <ConfirmDialog
          title="Delete machine?"
          message={`Machine "${confirming.name} / ${confirming.model}" and all its installations (${confirming.plugins.length}) will be deleted permanently. The global plugin catalog is not affected.`}
          confirmText="Delete"
          danger
          busy={busy}
          error={error}
          onConfirm={() => void deleteMachine(confirming.id)}
          onCancel={() => {
            setConfirmId(null);
            setError(null);
          }}
        />
      )}
    </div>
  );
}
