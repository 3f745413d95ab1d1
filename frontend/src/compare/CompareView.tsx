// Machine comparison: for one plug-in type, what some machine lacks or holds in another version,
// with pulls from an online peer onto this computer.
import { useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { useSnapshot } from 'valtio';
import { AlertTriangle, Crown, Download, Search, XCircle } from 'lucide-react';
import { invoke } from '../bridge';
import { pagePlatform, showsMacPermissions } from '../platform';
import type { CacheData, OnlineMachine } from '../records';
import { appStore, plain, setCache } from '../store';
import ConfirmDialog from '../widgets/ConfirmDialog';
import {
  buildCompareRows,
  countRows,
  orderMachines,
  versionsDiffer,
  visibleRows,
  type CompareRow,
  type PluginType,
  type StatusFilter,
} from './buildCompareRows';
import { findPullSource, onlineMap, type PullSource } from './findPullSource';
import PlatformIcon from './PlatformIcon';
import { createPullFlow } from './pullFlow';
import PullProgressModal from './PullProgressModal';
import { pullConfirmation, pullTooltip } from './pullTexts';

export const PRESENCE_POLL_MS = 30_000;
const FIREWALL_SETTINGS = 'x-apple.systempreferences:com.apple.preference.security?Firewall';
const AMBER = '#f59e0b';
const RED = '#ef4444';

interface InboundCheck {
  reachable: boolean;
  lan_ip: string | null;
  reason: string | null;
}

export function PullButton({ onClick, label }: { onClick: () => void; label: string }) {
  const [hover, setHover] = useState(false);
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      onClick={onClick}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 4,
        marginLeft: 8,
        padding: '2px 7px',
        fontSize: 11,
        fontWeight: 600,
        color: '#a78bfa',
        background: `rgba(167, 139, 250, ${hover ? 0.2 : 0.1})`,
        border: `1px solid rgba(167, 139, 250, ${hover ? 0.55 : 0.35})`,
        borderRadius: 5,
      }}
    >
      <Download size={11} />
      Pull
    </button>
  );
}

function EmptyState({ machineCount }: { machineCount: number }) {
  return (
    <div style={{ flex: 1, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 12, padding: 40 }}>
      <div
        style={{
          width: 56,
          height: 56,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          borderRadius: 12,
          background: 'var(--surface-2)',
        }}
      >
        <AlertTriangle size={28} color="var(--text-dim)" />
      </div>
      <div style={{ fontSize: 17, fontWeight: 600 }}>Not enough data</div>
      <div style={{ fontSize: 13, color: 'var(--text-muted)', textAlign: 'center', maxWidth: 420, lineHeight: 1.5 }}>
        Compare reviews plugins across machines. Currently there{' '}
        {machineCount === 0 ? 'are no machines' : 'is only one machine'} in the database.
      </div>
    </div>
  );
}

function Banner({ lanIp, firewallButton }: { lanIp: string | null; firewallButton: boolean }) {
  return (
    <div
      role="status"
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '10px 20px',
        fontSize: 13,
        color: AMBER,
        background: 'rgba(245, 158, 11, 0.08)',
        borderBottom: '1px solid rgba(245, 158, 11, 0.25)',
      }}
    >
      <AlertTriangle size={16} style={{ flexShrink: 0 }} />
      <div style={{ flex: 1, minWidth: 0, lineHeight: 1.45 }}>
        <strong style={{ color: '#fbbf24' }}>Other machines can't reach this one.</strong>{' '}
        <span style={{ color: 'var(--text-muted)' }}>
          {lanIp
            ? `Your LAN IP ${lanIp}:17847 doesn't accept incoming connections — usually the macOS Firewall blocks Varnoth. Pull from this machine still works, but other machines won't be able to pull from you until you allow it.`
            : "Couldn't determine your LAN IP — check that you're connected to a network."}
        </span>
      </div>
      {firewallButton && (
        <button
          type="button"
          onClick={() => invoke('open_external', { target: FIREWALL_SETTINGS }).catch(() => {})}
          style={{
            flexShrink: 0,
            padding: '5px 12px',
            fontSize: 12,
            fontWeight: 600,
            color: AMBER,
            background: 'rgba(245, 158, 11, 0.12)',
            border: '1px solid rgba(245, 158, 11, 0.4)',
            borderRadius: 6,
          }}
        >
          Open Firewall Settings
        </button>
      )}
    </div>
  );
}

function StatusBadge({ status }: { status: CompareRow['status'] }) {
  const missing = status === 'missing';
  const colour = missing ? RED : AMBER;
  const Icon = missing ? XCircle : AlertTriangle;
  return (
    <span
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 4,
        padding: '2px 8px',
        fontSize: 11,
        fontWeight: 600,
        color: colour,
        background: missing ? 'rgba(239, 68, 68, 0.15)' : 'rgba(245, 158, 11, 0.15)',
        borderRadius: 999,
      }}
    >
      <Icon size={11} />
      {missing ? 'Missing' : 'Version'}
    </span>
  );
}

const tabStyle = (selected: boolean): CSSProperties => ({
  padding: '6px 14px',
  fontSize: 13,
  fontWeight: 500,
  color: selected ? '#fff' : 'var(--text-dim)',
  background: selected ? 'var(--accent)' : 'transparent',
  borderRadius: 6,
});

const filterStyle = (selected: boolean): CSSProperties => ({
  padding: '6px 12px',
  fontSize: 12,
  fontWeight: 500,
  color: selected ? 'var(--text)' : 'var(--text-muted)',
  background: selected ? 'var(--surface-2)' : 'transparent',
  border: `1px solid ${selected ? 'var(--border)' : 'transparent'}`,
  borderRadius: 6,
});

const cellStyle: CSSProperties = {
  padding: '9px 14px',
  borderBottom: '1px solid var(--border)',
  fontSize: 13,
  whiteSpace: 'nowrap',
};

const headStyle: CSSProperties = {
  ...cellStyle,
  position: 'sticky',
  top: 0,
  zIndex: 1,
  background: 'var(--surface)',
  fontSize: 12,
  fontWeight: 600,
  color: 'var(--text-dim)',
  textAlign: 'left',
  verticalAlign: 'bottom',
};

export default function CompareView() {
  const snap = useSnapshot(appStore);
  const [type, setType] = useState<PluginType>('fx');
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<StatusFilter>('all');
  const [reach, setReach] = useState<InboundCheck | null>(null);
  const [flow] = useState(() =>
    createPullFlow({
      invoke: (cmd, args) => invoke(cmd, args),
      setCache: (cache) => {
        setCache(cache as CacheData);
      },
    }),
  );
  const pull = useSnapshot(flow.state);
  const platform = useMemo(pagePlatform, []);
  const searchRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let open = true;
    invoke<InboundCheck>('check_inbound_reachable')
      .then((check) => open && setReach(check))
      .catch(() => {});
    const poll = () =>
      invoke<OnlineMachine[]>('presence_list')
        .then((list) => {
          if (open) appStore.onlineMachines = plain(list);
        })
        .catch(() => {});
    void poll();
    const timer = setInterval(poll, PRESENCE_POLL_MS);
    return () => {
      open = false;
      clearInterval(timer);
    };
  }, []);

  useEffect(() => {
    searchRef.current?.focus();
  }, [type, filter]);

  const machines = snap.cache?.machines ?? [];
  const currentMachineId = snap.currentMachineId;
  const ordered = useMemo(() => orderMachines(machines, currentMachineId), [machines, currentMachineId]);
  const hidden = useMemo(() => new Set(snap.hiddenBundleIds), [snap.hiddenBundleIds]);
  const online = useMemo(() => onlineMap(snap.onlineMachines), [snap.onlineMachines]);
  const rows = useMemo(() => buildCompareRows(ordered, type, hidden), [ordered, type, hidden]);
  const counts = countRows(rows);
  const shown = visibleRows(rows, filter, search);
  const pulling = pull.active !== null;

  const banner = reach && !reach.reachable ? <Banner lanIp={reach.lan_ip} firewallButton={showsMacPermissions()} /> : null;

  function machineCell(row: CompareRow, machineId: number, source: PullSource | null) {
    const isHere = machineId === currentMachineId;
    const button =
      isHere && source && !pulling ? (
        <PullButton
          label={pullTooltip(source, row.versions.get(machineId), row.versions.has(machineId))}
          onClick={() => flow.request(row, source)}
        />
      ) : null;
    if (!row.versions.has(machineId)) {
      return (
        <>
          <span style={{ color: RED }}>—</span>
          {button}
        </>
      );
    }
    const version = row.versions.get(machineId);
    return (
      <>
        <span style={{ color: versionsDiffer(row.versions) ? AMBER : 'var(--text)', fontVariantNumeric: 'tabular-nums' }}>
          {version ?? '?'}
        </span>
        {button}
      </>
    );
  }

  const pending = pull.pending;
  const confirmation = pending && currentMachineId != null ? pullConfirmation(pending.row, pending.source, currentMachineId) : null;
  const error = pull.error;

  return (
    <div data-testid="CompareView" style={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', background: 'var(--bg)' }}>
      {machines.length < 2 ? (
        <EmptyState machineCount={machines.length} />
      ) : (
        <>
          {banner}
          <div
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 16,
              padding: '12px 20px',
              borderBottom: '1px solid var(--border)',
              flexWrap: 'wrap',
            }}
          >
            <div role="tablist" style={{ display: 'flex', gap: 4, padding: 3, background: 'var(--surface)', border: '1px solid var(--border)', borderRadius: 8 }}>
              {(
                [
                  ['fx', 'Plugins'],
                  ['instrument', 'Instruments'],
                ] as const
              ).map(([value, label]) => (
                <button key={value} type="button" role="tab" aria-selected={type === value} onClick={() => setType(value)} style={tabStyle(type === value)}>
                  {label}
                </button>
              ))}
            </div>
            <div style={{ display: 'flex', gap: 4 }}>
              {(
                [
                  ['all', `All (${counts.all})`],
                  ['missing', `Missing (${counts.missing})`],
                  ['version', `Version mismatch (${counts.version})`],
                ] as const
              ).map(([value, label]) => (
                <button key={value} type="button" aria-pressed={filter === value} onClick={() => setFilter(value)} style={filterStyle(filter === value)}>
                  {label}
                </button>
              ))}
            </div>
            <div style={{ position: 'relative', flex: 1, minWidth: 220 }}>
              <Search size={14} color="var(--text-muted)" style={{ position: 'absolute', left: 10, top: '50%', transform: 'translateY(-50%)' }} />
              <input
                ref={searchRef}
                type="text"
                placeholder="Search…"
                value={search}
                onChange={(e) => setSearch(e.target.value)}
                style={{
                  width: '100%',
                  height: 32,
                  padding: '0 10px 0 30px',
                  fontSize: 13,
                  color: 'var(--text)',
                  background: 'var(--surface)',
                  border: '1px solid var(--border)',
                  borderRadius: 6,
                }}
              />
            </div>
          </div>
          <div style={{ flex: 1, minHeight: 0, overflow: 'auto' }}>
            <table style={{ width: '100%', borderCollapse: 'separate', borderSpacing: 0 }}>
              <thead>
                <tr>
                  <th style={{ ...headStyle, minWidth: 260 }}>Plugin</th>
                  {ordered.map((m) => {
                    const isHere = m.id === currentMachineId;
                    const peer = online.get(m.id);
                    const lit = isHere || !!peer;
                    const tip = isHere
                      ? 'This machine (online)'
                      : peer
                        ? 'Online' + (peer.platform ? ` (${peer.platform})` : '')
                        : 'Offline — start Varnoth on this machine';
                    return (
                      <th key={m.id} style={headStyle} data-testid="machine-header">
                        <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
                          <span
                            title={tip}
                            data-online={lit}
                            style={{
                              width: 8,
                              height: 8,
                              borderRadius: '50%',
                              flexShrink: 0,
                              background: lit ? '#22c55e' : 'var(--border)',
                              boxShadow: lit ? '0 0 6px rgba(34, 197, 94, 0.6)' : 'none',
                            }}
                          />
                          <span style={{ color: 'var(--text)' }}>{m.name}</span>
                          {isHere && (
                            <span title="This machine" style={{ display: 'inline-flex' }}>
                              <Crown size={13} color="#fbbf24" />
                            </span>
                          )}
                          {!isHere && peer && peer.platform && (
                            <span title={`Platform: ${peer.platform}`} style={{ display: 'inline-flex', color: 'var(--text-muted)' }}>
                              <PlatformIcon platform={peer.platform} />
                            </span>
                          )}
                        </div>
                        <div style={{ marginTop: 2, fontSize: 11, fontWeight: 400, color: 'var(--text-muted)' }}>{m.model}</div>
                      </th>
                    );
                  })}
                  <th style={{ ...headStyle, textAlign: 'center' }}>Status</th>
                </tr>
              </thead>
              <tbody>
                {shown.length === 0 ? (
                  <tr>
                    <td colSpan={ordered.length + 2} style={{ ...cellStyle, padding: 40, textAlign: 'center', color: 'var(--text-muted)' }}>
                      {rows.length === 0
                        ? `All ${type === 'fx' ? 'plugins' : 'instruments'} are in sync across machines.`
                        : 'Nothing matches the filter.'}
                    </td>
                  </tr>
                ) : (
                  shown.map((row) => {
                    const source = findPullSource(row, currentMachineId, online, platform);
                    return (
                      <tr key={`${row.bundleIdentifier ?? ''}:${row.name}`} data-testid="compare-row">
                        <td style={{ ...cellStyle, fontWeight: 500 }}>{row.name}</td>
                        {ordered.map((m) => (
                          <td key={m.id} style={cellStyle}>
                            {machineCell(row, m.id, source)}
                          </td>
                        ))}
                        <td style={{ ...cellStyle, textAlign: 'center' }}>
                          <StatusBadge status={row.status} />
                        </td>
                      </tr>
                    );
                  })
                )}
              </tbody>
            </table>
          </div>
        </>
      )}

      {pull.active && (
        <PullProgressModal
          key={pull.active.serial}
          pluginName={pull.active.pluginName}
          sourceMachine={pull.active.sourceName}
          forceStage={pull.active.finalizing ? 'finalizing' : undefined}
        />
      )}
      {confirmation && (
        <ConfirmDialog
          title={confirmation.title}
          message={confirmation.message}
          confirmText={confirmation.confirmText}
          cancelText="Cancel"
          danger={confirmation.danger}
          acknowledgement={confirmation.acknowledgement}
          onConfirm={() => void flow.confirm()}
          onCancel={() => flow.cancel()}
        />
      )}
      {error &&
        (error.stagingPath ? (
          <ConfirmDialog
            title="Install failed"
            message={error.message}
            confirmText="Retry install"
            cancelText="Cancel"
            danger
            onConfirm={() => void flow.retry()}
            onCancel={() => flow.closeError()}
          />
        ) : (
          <ConfirmDialog
            title="Pull failed"
            message={error.message}
            confirmText="Close"
            cancelText=""
            danger
            onConfirm={() => flow.closeError()}
            onCancel={() => flow.closeError()}
          />
        ))}
    </div>
  );
}
