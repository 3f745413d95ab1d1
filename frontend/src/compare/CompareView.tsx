// Machine comparison: for one plug-in type, what some machine lacks or holds in another version,
// with pulls from an online peer onto this computer.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useSnapshot } from 'valtio';
import { AlertTriangle } from 'lucide-react';
import { invoke } from '../bridge';
import { pagePlatform, showsMacPermissions } from '../platform';
import type { CacheData } from '../records';
import { appStore, setCache } from '../store';
import { buildCompareRows, countRows, orderMachines, visibleRows, type PluginType, type StatusFilter } from './buildCompareRows';
import CompareTable from './CompareTable';
import CompareToolbar from './CompareToolbar';
import { onlineMap } from './findPullSource';
import PullDialogs from './PullDialogs';
import { createPullFlow } from './pullFlow';
import ReachabilityBanner from './ReachabilityBanner';
import { usePeerWatch } from './usePeerWatch';
import './CompareView.css';

export { PRESENCE_POLL_MS } from './usePeerWatch';

function EmptyState({ machineCount }: { machineCount: number }) {
  return (
    <div className="compare-empty">
      <div className="compare-empty-icon">
        <AlertTriangle size={28} color="var(--text-dim)" />
      </div>
      <div className="compare-empty-title">Not enough data</div>
      <div className="compare-empty-text">
        Compare reviews plugins across machines. Currently there{' '}
        {machineCount === 0 ? 'are no machines' : 'is only one machine'} in the database.
      </div>
    </div>
  );
}

export default function CompareView() {
  const snap = useSnapshot(appStore);
  const [type, setType] = useState<PluginType>('fx');
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<StatusFilter>('all');
  const reach = usePeerWatch();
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
    searchRef.current?.focus();
  }, [type, filter]);

  const machines = snap.cache?.machines ?? [];
  const currentMachineId = snap.currentMachineId;
  const ordered = useMemo(() => orderMachines(machines, currentMachineId), [machines, currentMachineId]);
  const hidden = useMemo(() => new Set(snap.hiddenBundleIds), [snap.hiddenBundleIds]);
  const online = useMemo(() => onlineMap(snap.onlineMachines), [snap.onlineMachines]);
  const rows = useMemo(() => buildCompareRows(ordered, type, hidden), [ordered, type, hidden]);
  const counts = useMemo(() => countRows(rows), [rows]);
  const shown = useMemo(() => visibleRows(rows, filter, search), [rows, filter, search]);

  return (
    <div data-testid="CompareView" className="compare-view">
      {machines.length < 2 ? (
        <EmptyState machineCount={machines.length} />
      ) : (
        <>
          {reach && !reach.reachable && <ReachabilityBanner lanIp={reach.lan_ip} firewallButton={showsMacPermissions()} />}
          <CompareToolbar
            type={type}
            onType={setType}
            filter={filter}
            onFilter={setFilter}
            counts={counts}
            search={search}
            onSearch={setSearch}
            searchRef={searchRef}
          />
          <CompareTable
            machines={ordered}
            currentMachineId={currentMachineId}
            online={online}
            platform={platform}
            rows={rows}
            shown={shown}
            type={type}
            pulling={pull.active !== null}
            onPull={(row, source) => flow.request(row, source)}
          />
        </>
      )}
      <PullDialogs flow={flow} currentMachineId={currentMachineId} />
    </div>
  );
}
