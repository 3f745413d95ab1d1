import { useCallback, useMemo, useState } from 'react';
import { EyeOff, SlidersHorizontal } from 'lucide-react';
import type { PluginView } from '../records';
import { unhidePlugin } from '../root/actions';
import { useStoreField } from '../useStoreField';
import PluginList from '../library/PluginList';
import { pluginCountText } from '../library/derive';
import { useListStoreProps } from '../library/useListStoreProps';
import CountLabel from '../widgets/CountLabel';
import SearchBar from '../widgets/SearchBar';
import { hiddenEntries, searchHidden } from './hiddenEntries';

type P = PluginView;

// The hidden view's restore logs its own line when the server refuses.
const restoreHidden = (p: PluginView) => unhidePlugin(p, '[hidden] unhide failed, rolling back:');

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
    <div data-testid="HiddenView" style={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 16, padding: '0 0 0 20px', minHeight: 56, borderBottom: '1px solid var(--border)' }}>
        <h2 style={{ fontSize: 17, fontWeight: 700, whiteSpace: 'nowrap' }}>Hidden Plugins</h2>
        {entries.length > 0 && (
          <div style={{ flex: 1, minWidth: 0 }}>
            <SearchBar
              value={search}
              onChange={setSearch}
              placeholder="Search by name or vendor"
              style={{ borderBottom: 'none' }}
              trailing={<CountLabel testId="hidden-count">{pluginCountText(entries.length)}</CountLabel>}
            />
          </div>
        )}
      </div>
      {entries.length === 0 ? (
        <div style={{ flex: 1, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 10, padding: 40, textAlign: 'center' }}>
          <span style={{ width: 52, height: 52, borderRadius: 14, display: 'flex', alignItems: 'center', justifyContent: 'center', background: 'var(--surface-2)', color: 'var(--text-muted)', marginBottom: 4 }}>
            <SlidersHorizontal size={24} aria-hidden />
          </span>
          <div style={{ fontSize: 15, fontWeight: 600 }}>Nothing hidden yet</div>
          <div style={{ fontSize: 13, color: 'var(--text-muted)', maxWidth: 460, lineHeight: 1.5 }}>
            Click <EyeOff size={13} aria-label="the hide icon" style={{ verticalAlign: -2 }} /> on a plugin card in the main list — it will
            disappear from the catalog, but stay intact in your DAW and on disk.
          </div>
        </div>
      ) : matching.length === 0 ? (
        <div style={{ padding: 40, textAlign: 'center', fontSize: 13.5, color: 'var(--text-muted)' }}>
          No results for "{search.trim()}" in hidden plugins.
        </div>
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
