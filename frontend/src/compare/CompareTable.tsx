// The comparison table: a row per differing plug-in, a column per machine (this computer first)
// with its version, and on this computer's cell the button that pulls from an online peer.
import { useCallback, useRef, type CSSProperties } from 'react';
import { AlertTriangle, Crown, Download, XCircle } from 'lucide-react';
import type { OnlineMachine } from '../records';
import { versionsDiffer, type CompareRow, type PluginType } from './buildCompareRows';
import { findPullSource, type PullSource } from './findPullSource';
import PlatformIcon from './PlatformIcon';
import { pullTooltip } from './pullTexts';
import { readable } from '../readable';
import { useWindowedLines } from '../widgets/useWindowedLines';
import './CompareView.css';

// The columns keep their widths whatever the rows hold: the machines and the status have their
// own, the name takes the rest (at least its minimum) and cuts a longer name with an ellipsis;
// the widths are the stylesheet's (narrower in a small window with large text). A row is one
// line high, so only the rows near the visible part of the table are drawn, placed without
// being measured.
const ROW_HEIGHT = 38;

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
        <span title={machine.name} className="compare-machine-name">
          {machine.name}
        </span>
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
  // A version of any length is cut with an ellipsis (the whole of it in its tooltip) before the
  // button, which keeps its width.
  const version = readable(row.versions.get(machineId) ?? '?');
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
      <span title={version} className={`compare-version${versionsDiffer(row.versions) ? ' differs' : ''}${button ? ' beside-pull' : ''}`}>
        {version}
      </span>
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

const rowKey = (row: CompareRow) => (row.bundleIdentifier != null ? `id:${row.bundleIdentifier}` : `name:${row.name}`);

export default function CompareTable({ machines, currentMachineId, online, platform, rows, shown, type, pulling, onPull }: CompareTableProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const getItemKey = useCallback((i: number) => rowKey(shown[i]), [shown]);
  const lines = useWindowedLines({ count: shown.length, scrollRef, lineHeight: ROW_HEIGHT, getItemKey });
  const drawn = lines.getVirtualItems();
  // Empty rows stand for the rows above and below the drawn ones.
  const above = drawn[0]?.start ?? 0;
  const below = lines.getTotalSize() - (drawn[drawn.length - 1]?.end ?? 0);
  const columns = machines.length + 2;
  const spacer = (height: number) =>
    height > 0 && (
      <tr aria-hidden className="compare-spacer" style={{ height }}>
        <td colSpan={columns} />
      </tr>
    );

  return (
    <div ref={scrollRef} className="compare-scroll">
      <table className="compare-table" style={{ '--machines': machines.length } as CSSProperties}>
        <colgroup>
          <col />
          {machines.map((m) => (
            <col key={m.id} className="compare-machine-col" />
          ))}
          <col className="compare-status-col" />
        </colgroup>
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
              <td colSpan={columns} className="compare-none">
                {rows.length === 0 ? `All ${type === 'fx' ? 'plugins' : 'instruments'} are in sync across machines.` : 'Nothing matches the filter.'}
              </td>
            </tr>
          ) : (
            <>
              {spacer(above)}
              {drawn.map(({ index, key }) => {
                const row = shown[index];
                const source = findPullSource(row, currentMachineId, online, platform);
                return (
                  <tr key={key} data-testid="compare-row" data-row="" style={{ height: ROW_HEIGHT }}>
                    <td title={row.name} className="compare-plugin-name">
                      {row.name}
                    </td>
                    {machines.map((m) => (
                      <MachineCell key={m.id} row={row} machineId={m.id} isHere={m.id === currentMachineId} source={source} pulling={pulling} onPull={onPull} />
                    ))}
                    <td className="compare-status-cell">
                      <StatusBadge status={row.status} />
                    </td>
                  </tr>
                );
              })}
              {spacer(below)}
            </>
          )}
        </tbody>
      </table>
    </div>
  );
}
