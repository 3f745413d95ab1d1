import { useCallback, useEffect, useMemo, useRef } from 'react';
import { usePaintedValue } from '../afterPaint';
import { appStore } from '../store';
import { canBulkSelect, hidePlugin, toggleFavorite, toggleSelect } from '../root/actions';
import { useStoreField } from '../useStoreField';
import CountLabel from '../widgets/CountLabel';
import SearchBar from '../widgets/SearchBar';
import CategoryList from './CategoryList';
import MachineList from './MachineList';
import PluginList from './PluginList';
import {
  categoryList,
  type CategoryItem,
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
  const count = useMemo(() => resultCount(listed), [listed]);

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
      <aside className="library-sidebar">
        <div className="library-categories">
          <div className="library-section-label">Categories</div>
          <CategoryList categories={categories} selected={selectedCategory} onSelect={pickCategory} />
        </div>
        <div className="library-machines">
          <div className="library-section-label">Machines</div>
          <MachineList machines={cache?.machines ?? []} selectedId={selectedMachineId} currentId={currentMachineId} onSelect={pickMachine} />
          {cache && (
            <div data-testid="synced-at" className="library-synced">
              Synced <span>{new Date(cache.synced_at * 1000).toLocaleString()}</span>
            </div>
          )}
        </div>
      </aside>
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
