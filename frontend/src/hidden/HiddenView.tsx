import { useCallback, useMemo, useState } from 'react';
import { EyeOff } from 'lucide-react';
import type { PluginView } from '../records';
import { unhidePlugin } from '../root/actions';
import { useStoreField } from '../useStoreField';
import PluginList from '../library/PluginList';
import { pluginCountText } from '../library/derive';
import { useListStoreProps } from '../library/useListStoreProps';
import CountLabel from '../widgets/CountLabel';
import SearchBar from '../widgets/SearchBar';
import EmptyState from '../widgets/EmptyState';
import { hiddenEntries, searchHidden } from './hiddenEntries';
import './hidden.css';

type P = PluginView;

// The hidden view's restore logs its own line when the server refuses.
const restoreHidden = (p: PluginView) => unhidePlugin(p, '[hidden] unhide failed, rolling back:');

function NothingHidden() {
  return (
    <EmptyState title="Nothing hidden yet" className="hidden-empty">
      Click <EyeOff size={13} aria-label="the hide icon" /> on a plugin card in the main list — it will disappear from the
      catalog, but stay intact in your DAW and on disk.
    </EmptyState>
  );
}

/** The plug-ins hidden from the library, across the account's machines. */
export default function HiddenView() {
  const cache = useStoreField('cache');
  const hiddenBundleIds = useStoreField('hiddenBundleIds');
  const currentMachineId = useStoreField('currentMachineId');
  const listProps = useListStoreProps();
  const [search, setSearch] = useState('');

  const entries = useMemo(() => hiddenEntries(cache, hiddenBundleIds, currentMachineId), [cache, hiddenBundleIds, currentMachineId]);
  const matching = useMemo(() => searchHidden(entries, search), [entries, search]);
  const machineNames = useMemo(() => new Map((cache?.machines ?? []).map((m) => [m.id, m.name])), [cache]);
  const machineLabel = useCallback(
    (p: P) => (p.machine_id === currentMachineId ? null : machineNames.get(p.machine_id) ?? null),
    [currentMachineId, machineNames],
  );

  return (
    <div data-testid="HiddenView" className="hidden-view">
      <div className="hidden-bar">
        <h2>Hidden Plugins</h2>
        {entries.length > 0 && (
          <div className="hidden-search">
            <SearchBar
              value={search}
              onChange={setSearch}
              placeholder="Search by name or vendor"
              borderless
              trailing={<CountLabel testId="hidden-count">{pluginCountText(entries.length)}</CountLabel>}
            />
          </div>
        )}
      </div>
      {entries.length === 0 ? (
        <NothingHidden />
      ) : matching.length === 0 ? (
        <div className="hidden-no-match">No results for "{search.trim()}" in hidden plugins.</div>
      ) : (
        <PluginList
          {...listProps}
          plugins={matching}
          showType
          onUnhide={restoreHidden}
          scrollKey={`hidden|${listProps.viewMode}|${search}`}
          getMachineLabel={machineLabel}
        />
      )}
    </div>
  );
}
