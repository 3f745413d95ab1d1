// Settings: the account's clipboard preferences, the account's machines (with a copy of each
// machine's effect list and their removal) and, on macOS, the permissions it asks for.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useSnapshot } from 'valtio';
import { Check, Copy, Crown, Trash2 } from 'lucide-react';
import { invoke } from '../bridge';
import { showsMacPermissions } from '../platform';
import { readable } from '../readable';
import { errorText } from '../root/notify';
import type { ClipboardFormat, MachineWithPlugins } from '../records';
import { appStore } from '../store';
import ConfirmDialog from '../widgets/ConfirmDialog';
import Panel from '../widgets/Panel';
import Toggle from '../widgets/Toggle';
import { formatFxList } from './formatFxList';
import PermissionsList from './PermissionsList';
import { saveUserSettings } from './saveUserSettings';
import './SettingsView.css';

export interface SettingsViewProps {
  onAfterDelete: () => void;
}

const COPIED_MS = 1500;

const FORMATS: { value: ClipboardFormat; label: string }[] = [
  { value: 'name', label: 'Plugin name' },
  { value: 'vendor_name', label: 'Vendor — Name' },
];

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="settings-section">
      <h2>{title}</h2>
      {children}
    </section>
  );
}

/** The segmented choice of what an automatic copy puts on the clipboard. */
function CopyFormatChoice({ format }: { format: ClipboardFormat }) {
  return (
    <div role="group" aria-label="Copy format" className="copy-format">
      {FORMATS.map(({ value, label }) => (
        <button key={value} type="button" aria-pressed={format === value} onClick={() => setClipboardFormat(value)}>
          {label}
        </button>
      ))}
    </div>
  );
}

function setClipboardEnabled(value: boolean) {
  appStore.clipboardEnabled = value;
  void saveUserSettings({ clipboardEnabled: value });
}

function setClipboardFormat(value: ClipboardFormat) {
  appStore.clipboardFormat = value;
  void saveUserSettings({ clipboardFormat: value });
}

function ClipboardSection({ enabled, format }: { enabled: boolean; format: ClipboardFormat }) {
  return (
    <Section title="Clipboard">
      <Panel>
        <div className="settings-row">
          <div className="settings-row-text">
            <div id="auto-copy-label" className="settings-row-title">
              Auto-copy on open
            </div>
            <div className="settings-row-hint">Automatically copies plugin name to clipboard when the detail panel opens</div>
          </div>
          <Toggle value={enabled} onChange={setClipboardEnabled} label="Auto-copy on open" />
        </div>
        {enabled && (
          <div className="settings-row">
            <div className="settings-row-text settings-row-title">Copy format</div>
            <CopyFormatChoice format={format} />
          </div>
        )}
      </Panel>
    </Section>
  );
}

/** Which machine's effect list was copied last, for the moment its button shows the check. */
function useCopiedMachine() {
  const [copiedId, setCopiedId] = useState<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = async (machine: MachineWithPlugins) => {
    const text = formatFxList(machine);
    if (text === '') return;
    try {
      await navigator.clipboard.writeText(text);
    } catch (e) {
      console.error('[settings] copy failed:', e);
      return;
    }
    setCopiedId(machine.id);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopiedId(null), COPIED_MS);
  };
  return { copiedId, copy };
}

interface MachineSubject {
  id: number;
  name: string;
  model: string;
  count: number;
}

interface MachineRowProps {
  machine: MachineWithPlugins;
  current: boolean;
  copied: boolean;
  onCopy: () => void;
  onDelete: () => void;
}

function MachineRow({ machine, current, copied, onCopy, onDelete }: MachineRowProps) {
  const count = machine.plugins.length;
  return (
    <div className="settings-row" data-testid="machine-row" data-row="">
      <div className="settings-row-text">
        <div className="settings-machine-name">
          <span>{machine.name}</span>
          {current && (
            <span title="This machine" className="settings-machine-crown">
              <Crown size={13} color="#fbbf24" aria-label="This machine" />
            </span>
          )}
        </div>
        <div title={readable(machine.model)} className="settings-machine-model">
          {readable(machine.model)}
        </div>
      </div>
      <div className="settings-machine-count">
        {count}
        {count === 1 ? ' plugin' : ' plugins'}
      </div>
      <button
        type="button"
        title="Copy FX plugin list grouped by categories (for AI)"
        aria-label="Copy FX plugin list grouped by categories (for AI)"
        onClick={onCopy}
        className={copied ? 'settings-icon-button copy copied' : 'settings-icon-button copy'}
      >
        {copied ? <Check size={15} data-testid="copied" /> : <Copy size={15} />}
      </button>
      <button
        type="button"
        title={`Delete machine "${machine.name}"`}
        aria-label={`Delete machine "${machine.name}"`}
        onClick={onDelete}
        className="settings-icon-button delete"
      >
        <Trash2 size={15} />
      </button>
    </div>
  );
}

export default function SettingsView({ onAfterDelete }: SettingsViewProps) {
  const snap = useSnapshot(appStore);
  const machines = snap.cache?.machines ?? [];
  const { copiedId, copy } = useCopiedMachine();

  // The machine the confirmation was opened for, as it was then: the dialog keeps its subject
  // while the removal runs, whatever the list shows or is asked meanwhile. Until then it goes
  // when its machine leaves the library.
  const [asked, setConfirming] = useState<MachineSubject | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  async function deleteMachine(id: number) {
    setBusy(true);
    setError(null);
    try {
      await invoke('delete_machine', { machineId: id });
      setConfirming(null);
      onAfterDelete();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }
  const confirming = asked && (busy || machines.some((m) => m.id === asked.id)) ? asked : null;

  return (
    <div data-testid="SettingsView" className="settings-view">
      <div className="settings-column">
        <h1>Settings</h1>

        <ClipboardSection enabled={snap.clipboardEnabled} format={snap.clipboardFormat} />

        <Section title="Machines">
          <Panel>
            {machines.length === 0 ? (
              <div className="settings-row settings-none">No machines found. Run Scan to register this machine.</div>
            ) : (
              machines.map((machine) => (
                <MachineRow
                  key={machine.id}
                  machine={machine as MachineWithPlugins}
                  current={machine.id === snap.currentMachineId}
                  copied={copiedId === machine.id}
                  onCopy={() => void copy(machine as MachineWithPlugins)}
                  onDelete={() => {
                    if (busy) return;
                    setError(null);
                    setConfirming({ id: machine.id, name: machine.name, model: machine.model, count: machine.plugins.length });
                  }}
                />
              ))
            )}
          </Panel>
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
          message={`Machine "${confirming.name} / ${confirming.model}" and all its installations (${confirming.count}) will be deleted permanently. The global plugin catalog is not affected.`}
          confirmText="Delete"
          danger
          busy={busy}
          error={error}
          onConfirm={() => void deleteMachine(confirming.id)}
          onCancel={() => {
            setConfirming(null);
            setError(null);
          }}
        />
      )}
    </div>
  );
}
