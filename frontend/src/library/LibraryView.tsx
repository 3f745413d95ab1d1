import { memo, useCallback, useEffect, useMemo, useRef } from 'react';
import { usePaintedValue } from '../afterPaint';
import { appStore } from '../store';
import { canBulkSelect, hidePlugin, toggleFavorite, toggleSelect } from '../root/actions';
import { useStoreField } from '../useStoreField';
import CountLabel from '../widgets/CountLabel';
import SearchBar from '../widgets/SearchBar';
import CategoryList from './CategoryList';
import MachineList, { type MachineEntry } from './MachineList';
import PluginList from './PluginList';
import {
  type CategoryItem,
  categoryList,
  inCategory,
  matchingSearch,
  pluginCountText,
  resultCount,
  searchKeys,
  selectedMachine,
  visiblePlugins,
} from './derive';
import { instrumentBundleIds } from './displayCategories';
import { useListStoreProps } from './useListStoreProps';
import './sidebar.css';

interface SidebarProps {
  categories: readonly CategoryItem[];
  selectedCategory: string | null;
  onCategory: (name: string | null) => void;
  machines: readonly MachineEntry[];
  selectedMachineId: number | null;
  currentMachineId: number | null;
  onMachine: (id: number) => void;
  syncedAt: number | null;
}

const NO_MACHINES: readonly MachineEntry[] = [];

// The categories with their counts, the machines and the time of the last sync; a typed search
// character changes none of them, so they are not drawn again for it.
const Sidebar = memo(function Sidebar(props: SidebarProps) {
  return (
    <aside className="library-sidebar">
      <div className="library-categories">
        <div className="library-section-label">Categories</div>
        <CategoryList categories={props.categories} selected={props.selectedCategory} onSelect={props.onCategory} />
      </div>
      <div className="library-machines">
        <div className="library-section-label">Machines</div>
        <MachineList machines={props.machines} selectedId={props.selectedMachineId} currentId={props.currentMachineId} onSelect={props.onMachine} />
        {props.syncedAt !== null && (
          <div data-testid="synced-at" className="library-synced">
            Synced <span>{new Date(props.syncedAt * 1000).toLocaleString()}</span>
          </div>
        )}
      </div>
    </aside>
  );
});

/** One machine's plug-ins by category and search, with the sidebar of categories and machines. */
export default function LibraryView() {
  const cache = useStoreField('cache');
  const selectedMachineId = useStoreField('selectedMachineId');
  const currentMachineId = useStoreField('currentMachineId');
  const selectedCategory = useStoreField('selectedCategory');
  const search = useStoreField('search');
  const favoritesMode = useStoreField('favoritesMode');
  const hiddenBundleIds = useStoreField('hiddenBundleIds');
  const selectedBundleIds = useStoreField('selectedBundleIds');
  const listProps = useListStoreProps();
  const { favoriteNames } = listProps;

  const machine = useMemo(() => selectedMachine(cache, selectedMachineId), [cache, selectedMachineId]);
  const instruments = useMemo(() => instrumentBundleIds(machine?.plugins ?? []), [machine]);
  const hidden = useMemo(() => new Set(hiddenBundleIds), [hiddenBundleIds]);
  const favorites = useMemo(() => new Set(favoriteNames), [favoriteNames]);
  const visible = useMemo(() => visiblePlugins(machine, hidden, favoritesMode, favorites), [machine, hidden, favoritesMode, favorites]);
  // A new library or machine draws its rows first: the sidebar's categories and the search keys
  // follow once that frame is on screen, the categories of the one before staying until then.
  const paintedMachine = usePaintedValue(machine);
  const settled = paintedMachine === machine;
  const shownCategories = useRef<CategoryItem[]>([{ name: 'All' }]);
  const categories = useMemo(
    () => (settled ? categoryList(visible, instruments, favoritesMode) : shownCategories.current),
    [settled, visible, instruments, favoritesMode],
  );
  useEffect(() => {
    shownCategories.current = categories;
  }, [categories]);
  const keys = useMemo(() => searchKeys(paintedMachine?.plugins ?? []), [paintedMachine]);
  const ofCategory = useMemo(() => inCategory(visible, instruments, selectedCategory), [visible, instruments, selectedCategory]);
  const listed = useMemo(() => matchingSearch(ofCategory, keys, search), [ofCategory, keys, search]);
  const count = useMemo(() => resultCount(listed, keys), [listed, keys]);

  const searchRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    searchRef.current?.focus();
  }, [selectedCategory, selectedMachineId, favoritesMode]);

  const allView = selectedCategory === null || selectedCategory === 'All';
  const pickCategory = useCallback((name: string | null) => {
    appStore.selectedCategory = name;
    appStore.search = '';
  }, []);
  const pickMachine = useCallback((id: number) => {
    appStore.selectedMachineId = id;
    appStore.selectedCategory = null;
    appStore.search = '';
  }, []);

  return (
    <div data-testid="LibraryView" className="library-view">
      <Sidebar
        categories={categories}
        selectedCategory={selectedCategory}
        onCategory={pickCategory}
        machines={cache?.machines ?? NO_MACHINES}
        selectedMachineId={selectedMachineId}
        currentMachineId={currentMachineId}
        onMachine={pickMachine}
        syncedAt={cache?.synced_at ?? null}
      />
      <main className="library-main">
        <SearchBar
          value={search}
          onChange={(text) => {
            appStore.search = text;
          }}
          placeholder={`Search in ${selectedCategory ?? 'All'}…`}
          inputRef={searchRef}
          trailing={<CountLabel testId="result-count">{pluginCountText(count)}</CountLabel>}
        />
        <PluginList
          {...listProps}
          plugins={listed}
          showType={allView}
          onCategoryClick={allView ? pickCategory : undefined}
          onToggleFavorite={toggleFavorite}
          onHide={hidePlugin}
          selectedBundleIds={selectedBundleIds}
          onToggleSelect={toggleSelect}
          canSelectPlugin={canBulkSelect}
          scrollKey={[selectedMachineId, selectedCategory, favoritesMode, search].join('|')}
        />
      </main>
    </div>
  );
}
