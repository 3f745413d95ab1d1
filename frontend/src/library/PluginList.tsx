import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { PluginView, ViewMode } from '../records';
import CachedImage from '../widgets/CachedImage';
import EmptyState from '../widgets/EmptyState';
import FavoriteStar from '../widgets/FavoriteStar';
import HideButton from '../widgets/HideButton';
import InstalledOnPill from '../widgets/InstalledOnPill';
import MaskIcon from '../widgets/MaskIcon';
import SelectCircle from '../widgets/SelectCircle';
import Tag from '../widgets/Tag';
import TypeBadge from '../widgets/TypeBadge';
import { pressable } from '../widgets/keys';
import { useFocusPassesOn } from '../widgets/layerStack';
import { useWindowedLines } from '../widgets/useWindowedLines';
import { readable } from '../readable';
import { useShownChipStops } from './chipStops';
import '../widgets/widgets.css';
import './PluginList.css';

type P = PluginView;

export interface PluginListProps {
  plugins: readonly P[];
  showType: boolean;
  viewMode?: ViewMode;
  onCategoryClick?: (category: string) => void;
  onToggleFavorite?: (p: P) => void;
  onPluginClick?: (p: P) => void;
  onHide?: (p: P) => void;
  onUnhide?: (p: P) => void;
  favoriteNames?: readonly string[];
  pluginImages?: Readonly<Record<string, string>>;
  pluginDescriptions?: Readonly<Record<string, string>>;
  scrollKey?: string;
  selectedBundleIds?: readonly string[];
  onToggleSelect?: (p: P) => void;
  canSelectPlugin?: (p: P) => boolean;
  getMachineLabel?: (p: P) => string | null | undefined;
}

// Layout of the two forms; only the rows near the visible part of the scrolling area are drawn.
// A row of the list form is one line high (its name and vendor cut with an ellipsis): 36 px of
// thumbnail, 7 px of padding above and below and its border, so rows are placed without being
// measured. Cards grow with their description and are measured.
const PAD_X = 16;
const PAD_Y = 12;
const ROW_GAP = 4;
const ROW_HEIGHT = 52;
const CARD_MIN = 380;
const CARD_GAP = 12;
const CARD_ESTIMATE = 360;

/** How many card columns of at least 380 px, 12 px apart, fit in this width (one narrower column where none does). */
export function cardColumns(width: number): number {
  return Math.max(1, Math.floor((width + CARD_GAP) / (CARD_MIN + CARD_GAP)));
}

function formatsOf(p: P): readonly string[] {
  return p.formats && p.formats.length > 0 ? p.formats : ['VST3'];
}

function useContentWidth(ref: React.RefObject<HTMLElement>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const read = () => setWidth(Math.max(0, el.clientWidth - 2 * PAD_X));
    read();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(read);
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

type Handlers = Pick<PluginListProps, 'onPluginClick' | 'onToggleSelect' | 'onCategoryClick' | 'onToggleFavorite' | 'onHide' | 'onUnhide'>;

// Everything a row or card draws, as plain values and the list's handlers, so that an item
// whose values stay the same is not drawn again when the list changes around it.
interface ItemProps extends Handlers {
  plugin: P;
  showType: boolean;
  favorite: boolean;
  selectable: boolean;
  selected: boolean;
  imageUrl: string | undefined;
  description: string | undefined;
  machineLabel: string | null | undefined;
}

function Actions({ plugin, favorite, onToggleFavorite, onHide, onUnhide, starSize, eyeSize }: ItemProps & { starSize: number; eyeSize: number }) {
  const id = plugin.bundle_identifier;
  return (
    <>
      {plugin.plugin_type === 'fx' && onToggleFavorite && (
        <FavoriteStar active={favorite} size={starSize} onToggle={() => onToggleFavorite(plugin)} />
      )}
      {onHide && id && <HideButton mode="hide" size={eyeSize} onClick={() => onHide(plugin)} />}
      {onUnhide && id && <HideButton mode="unhide" size={eyeSize} onClick={() => onUnhide(plugin)} />}
    </>
  );
}

function itemClass(kind: string, selected: boolean, clickable: boolean): string {
  return `plugin-item ${kind}${selected ? ' selected' : ''}${clickable ? ' clickable' : ''}`;
}

const PluginRow = memo(function PluginRow(item: ItemProps) {
  const { plugin, showType, selectable, selected, imageUrl, machineLabel, onPluginClick, onToggleSelect, onCategoryClick } = item;
  const chips = useRef<HTMLDivElement>(null);
  const self = useRef<HTMLDivElement>(null);
  useShownChipStops(chips, !!onCategoryClick);
  useFocusPassesOn(self);
  return (
    <div
      ref={self}
      className={itemClass('plugin-row', selected, !!onPluginClick)}
      data-testid="plugin-row"
      data-row={selected ? 'selected' : ''}
      onClick={onPluginClick ? () => onPluginClick(plugin) : undefined}
      {...(onPluginClick ? pressable(() => onPluginClick(plugin)) : {})}
      style={{ height: ROW_HEIGHT }}
    >
      {onToggleSelect &&
        (selectable ? (
          <SelectCircle size={18} selected={selected} onClick={() => onToggleSelect(plugin)} />
        ) : (
          <span className="plugin-row-select-gap" />
        ))}
      {imageUrl ? (
        <CachedImage src={imageUrl} compact alt="" className="plugin-row-thumb" />
      ) : (
        <span className="plugin-row-thumb no-image">
          <MaskIcon name="image" size={15} label="No image" />
        </span>
      )}
      <div className="plugin-row-text">
        <div data-testid="plugin-name" className="plugin-row-name">
          {plugin.name}
        </div>
        {plugin.vendor && <div className="plugin-row-vendor">{plugin.vendor}</div>}
      </div>
      <div className="plugin-row-badges">
        <div ref={chips} className="plugin-row-chips">
          {showType && <TypeBadge type={plugin.plugin_type} size="md" />}
          {formatsOf(plugin).map((f) => (
            <Tag key={`f:${f}`} text={f} size="md" uppercase />
          ))}
          {(plugin.categories ?? []).map((c) => (
            <Tag
              key={`c:${c}`}
              text={c}
              size="lg"
              onClick={
                onCategoryClick
                  ? (e) => {
                      e.stopPropagation();
                      onCategoryClick(c);
                    }
                  : undefined
              }
            />
          ))}
        </div>
        <span title={plugin.version ? readable(plugin.version) : undefined} className="plugin-row-version">
          {readable(plugin.version ?? '')}
        </span>
        {machineLabel && <InstalledOnPill label={machineLabel} />}
        <Actions {...item} starSize={14} eyeSize={14} />
      </div>
    </div>
  );
});

const PluginCard = memo(function PluginCard(item: ItemProps) {
  const { plugin, selectable, selected, imageUrl, description, machineLabel, onPluginClick, onToggleSelect } = item;
  const self = useRef<HTMLDivElement>(null);
  useFocusPassesOn(self);
  return (
    <div
      ref={self}
      className={itemClass('plugin-card', selected, !!onPluginClick)}
      data-testid="plugin-card"
      data-row={selected ? 'selected' : ''}
      onClick={onPluginClick ? () => onPluginClick(plugin) : undefined}
      {...(onPluginClick ? pressable(() => onPluginClick(plugin)) : {})}
    >
      {onToggleSelect && selectable && (
        <span className="plugin-card-select">
          <SelectCircle size={22} selected={selected} onClick={() => onToggleSelect(plugin)} />
        </span>
      )}
      <div className="plugin-card-image">
        {imageUrl ? (
          <CachedImage src={imageUrl} alt={plugin.name} className="plugin-card-picture" />
        ) : (
          <span className="plugin-card-no-image">
            <MaskIcon name="image" size={34} label="No image" />
          </span>
        )}
      </div>
      <div className="plugin-card-body">
        <div data-testid="plugin-name" className="plugin-card-name">
          {plugin.name}
        </div>
        {plugin.vendor && <div className="plugin-card-vendor">{plugin.vendor}</div>}
        {description && <div className="plugin-card-description">{description}</div>}
        <div className="plugin-card-footer">
          <TypeBadge type={plugin.plugin_type} size="sm" />
          {formatsOf(plugin).map((f) => (
            <Tag key={f} text={f} size="sm" uppercase />
          ))}
          {plugin.version && (
            <span title={readable(plugin.version)} className="plugin-card-version">
              {readable(plugin.version)}
            </span>
          )}
          {machineLabel && <InstalledOnPill label={machineLabel} />}
          <span className="plugin-card-actions">
            <Actions {...item} starSize={18} eyeSize={16} />
          </span>
        </div>
      </div>
    </div>
  );
});

function Empty() {
  return <EmptyState title="No plugins found">Try a different category or search query</EmptyState>;
}

/** The plug-ins as rows or cards in a scrolling area that draws only what is near the view. */
export default function PluginList(props: PluginListProps) {
  const { plugins, showType, viewMode = 'list', scrollKey, favoriteNames, pluginImages, pluginDescriptions } = props;
  const { selectedBundleIds, onToggleSelect, canSelectPlugin, getMachineLabel } = props;
  const scrollRef = useRef<HTMLDivElement>(null);
  const width = useContentWidth(scrollRef);
  const cards = viewMode === 'cards';
  const columns = cards ? cardColumns(width) : 1;
  const rowCount = Math.ceil(plugins.length / columns);

  const favorites = useMemo(() => (favoriteNames ? new Set(favoriteNames) : null), [favoriteNames]);
  const selection = useMemo(() => new Set(selectedBundleIds ?? []), [selectedBundleIds]);

  // The same function while the list stays the same: the virtualizer places all its lines anew
  // whenever it gets another one.
  const itemKey = useCallback((i: number) => (cards ? `r${columns}:${plugins[i * columns]?.id}` : plugins[i].id), [plugins, cards, columns]);
  // When the window's width changes the number of card columns, the cards flow into other
  // rows: the first card in view before is brought to the top of the view again.
  const shownBefore = useRef<{ columns: number; first: () => number } | null>(null);
  const anchor = useRef<number | null>(null);
  if (shownBefore.current && shownBefore.current.columns !== columns) anchor.current = shownBefore.current.first();

  const virtualizer = useWindowedLines({
    count: rowCount,
    scrollRef,
    lineHeight: cards ? CARD_ESTIMATE : ROW_HEIGHT,
    measured: cards,
    gap: cards ? CARD_GAP : ROW_GAP,
    paddingStart: PAD_Y,
    paddingEnd: PAD_Y + 72,
    getItemKey: itemKey,
    scrollKey,
  });
  shownBefore.current = {
    columns,
    first: () => {
      const top = virtualizer.scrollOffset ?? 0;
      const line = virtualizer.getVirtualItems().find((v) => v.end > top);
      return line ? line.index * columns : 0;
    },
  };
  useLayoutEffect(() => {
    const first = anchor.current;
    anchor.current = null;
    if (first !== null && first > 0) virtualizer.scrollToIndex(Math.floor(first / columns), { align: 'start' });
  }, [columns]);

  const item = (p: P): ItemProps => {
    const selectable = !!(onToggleSelect && selectedBundleIds && p.bundle_identifier && (!canSelectPlugin || canSelectPlugin(p)));
    return {
      plugin: p,
      showType,
      favorite: favorites ? favorites.has(p.name) : p.is_favorite,
      selectable,
      selected: selectable && selection.has(p.bundle_identifier!),
      imageUrl: pluginImages?.[p.name] || undefined,
      description: pluginDescriptions?.[p.name] || undefined,
      machineLabel: getMachineLabel?.(p),
      onPluginClick: props.onPluginClick,
      onToggleSelect: props.onToggleSelect,
      onCategoryClick: props.onCategoryClick,
      onToggleFavorite: props.onToggleFavorite,
      onHide: props.onHide,
      onUnhide: props.onUnhide,
    };
  };

  let body: ReactNode = null;
  if (plugins.length > 0) {
    body = (
      <div className="plugin-list-space" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((v) => {
          const rowPlugins = cards ? plugins.slice(v.index * columns, v.index * columns + columns) : [plugins[v.index]];
          return (
            <div
              key={v.key}
              data-index={v.index}
              ref={cards ? virtualizer.measureElement : undefined}
              className="plugin-list-line"
              style={{
                left: PAD_X,
                right: PAD_X,
                transform: `translateY(${v.start}px)`,
                ...(cards
                  ? { display: 'grid', gridTemplateColumns: `repeat(${columns}, minmax(min(${CARD_MIN}px, 100%), 1fr))`, gap: CARD_GAP }
                  : {}),
              }}
            >
              {rowPlugins.map((p) =>
                cards ? <PluginCard key={p.id} {...item(p)} /> : <PluginRow key={p.id} {...item(p)} />,
              )}
            </div>
          );
        })}
      </div>
    );
  }

  return (
    <div ref={scrollRef} data-testid="plugin-list" className="plugin-list">
      {plugins.length === 0 ? <Empty /> : body}
    </div>
  );
}
