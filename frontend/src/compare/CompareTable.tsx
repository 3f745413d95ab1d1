// The comparison table: a row per differing plug-in, a column per machine (this computer first)
// with its version, and on this computer's cell the button that pulls from an online peer.
import { AlertTriangle, Crown, Download, XCircle } from 'lucide-react';
import type { OnlineMachine } from '../records';
import { versionsDiffer, type CompareRow, type PluginType } from './buildCompareRows';
import { findPullSource, type PullSource } from './findPullSource';
import PlatformIcon from './PlatformIcon';
import { pullTooltip } from './pullTexts';
import './CompareView.css';

export function PullButton({ onClick, label }: { onClick: () => void; label: string }) {
  return (
    <button type="button" title={label} aria-label={label} onClick={onClick} className="pull-button">
      <Download size={11} />
      Pull
    </button>
  );
}

function StatusBadge({ status }: { status: CompareRow['status'] }) {
  const missing = status === 'missing';
  const Icon = missing ? XCircle : AlertTriangle;
  return (
    <span className={missing ? 'compare-status missing' : 'compare-status'}>
      <Icon size={11} />
      {missing ? 'Missing' : 'Version'}
    </span>
  );
}

interface Machine {
  id: number;
  name: string;
  model: string;
}

/** A machine's column head: the online dot, its name, the crown or the peer's platform, its model. */
function MachineHeader({ machine, isHere, peer }: { machine: Machine; isHere: boolean; peer: Readonly<OnlineMachine> | undefined }) {
  const lit = isHere || !!peer;
  const tip = isHere ? 'This machine (online)' : peer ? 'Online' + (peer.platform ? ` (${peer.platform})` : '') : 'Offline — start Varnoth on this machine';
  return (
    <th data-testid="machine-header">
      <div className="compare-machine">
        <span title={tip} data-online={lit} className={lit ? 'online-dot lit' : 'online-dot'} />
        <span className="compare-machine-name">{machine.name}</span>
        {isHere && (
          <span title="This machine" className="compare-machine-mark">
            <Crown size={13} color="#fbbf24" />
          </span>
        )}
        {!isHere && peer && peer.platform && (
          <span title={`Platform: ${peer.platform}`} className="compare-machine-mark platform">
            <PlatformIcon platform={peer.platform} />
          </span>
        )}
      </div>
      <div className="compare-machine-model">{machine.model}</div>
    </th>
  );
}

interface MachineCellProps {
  row: CompareRow;
  machineId: number;
  isHere: boolean;
  source: PullSource | null;
  pulling: boolean;
  onPull: (row: CompareRow, source: PullSource) => void;
}

/** A machine's version of the row's plug-in (a red dash when it lacks it), amber while versions differ. */
function MachineCell({ row, machineId, isHere, source, pulling, onPull }: MachineCellProps) {
  const button =
    isHere && source && !pulling ? (
      <PullButton label={pullTooltip(source, row.versions.get(machineId), row.versions.has(machineId))} onClick={() => onPull(row, source)} />
    ) : null;
  if (!row.versions.has(machineId)) {
    return (
      <td>
        <span className="compare-absent">—</span>
        {button}
      </td>
    );
  }
  return (
    <td>
      <span className={versionsDiffer(row.versions) ? 'compare-version differs' : 'compare-version'}>{row.versions.get(machineId) ?? '?'}</span>
      {button}
    </td>
  );
}

export interface CompareTableProps {
  machines: readonly Machine[];
  currentMachineId: number | null;
  online: ReadonlyMap<number, Readonly<OnlineMachine>>;
  platform: string | null;
  rows: readonly CompareRow[];
  shown: readonly CompareRow[];
  type: PluginType;
  pulling: boolean;
  onPull: (row: CompareRow, source: PullSource) => void;
}

export default function CompareTable({ machines, currentMachineId, online, platform, rows, shown, type, pulling, onPull }: CompareTableProps) {
  return (
    <div className="compare-scroll">
      <table className="compare-table">
        <thead>
          <tr>
            <th className="compare-plugin-head">Plugin</th>
            {machines.map((m) => (
              <MachineHeader key={m.id} machine={m} isHere={m.id === currentMachineId} peer={online.get(m.id)} />
            ))}
            <th className="compare-status-head">Status</th>
          </tr>
        </thead>
        <tbody>
          {shown.length === 0 ? (
            <tr>
              <td colSpan={machines.length + 2} className="compare-none">
                {rows.length === 0 ? `All ${type === 'fx' ? 'plugins' : 'instruments'} are in sync across machines.` : 'Nothing matches the filter.'}
              </td>
            </tr>
          ) : (
            shown.map((row) => {
              const source = findPullSource(row, currentMachineId, online, platform);
              return (
                <tr key={`${row.bundleIdentifier ?? ''}:${row.name}`} data-testid="compare-row">
                  <td className="compare-plugin-name">{row.name}</td>
                  {machines.map((m) => (
                    <MachineCell key={m.id} row={row} machineId={m.id} isHere={m.id === currentMachineId} source={source} pulling={pulling} onPull={onPull} />
                  ))}
                  <td className="compare-status-cell">
                    <StatusBadge status={row.status} />
                  </td>
                </tr>
              );
            })
          )}
        </tbody>
      </table>
    </div>
  );
}
