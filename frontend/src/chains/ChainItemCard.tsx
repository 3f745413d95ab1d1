// One plug-in of a chain in the sortable grid. Dragging starts only from the handle; the card
// is outlined in amber when this computer lacks the plug-in. Tab reaches the card, and Enter or
// Space on it opens its notes as a click does. Its picture box is as tall as what
// it shows: the picture at 16:9, else a low strip with a picture icon.
import { useCallback, useRef, type CSSProperties } from 'react';
import { useSortable } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { AlertCircle, FileText, ImageIcon, Move, X } from 'lucide-react';
import type { ChainItem } from '../records';
import { useCachedImage } from '../widgets/CachedImage';
import Picture from '../widgets/Picture';
import { pressable } from '../widgets/keys';
import { useFocusPassesOn } from '../widgets/layerStack';
import Tag from '../widgets/Tag';
import './chains.css';


export interface ChainItemCardProps {
  item: ChainItem;
  installed: boolean;
  onClick: () => void;
  onDelete: () => void;
}

export default function ChainItemCard({ item, installed, onClick, onDelete }: ChainItemCardProps) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({ id: item.id });
  const src = useCachedImage(item.plugin.imageUrl);
  const p = item.plugin;
  const hasNotes = (item.notes ?? '').trim() !== '';
  const self = useRef<HTMLDivElement | null>(null);
  useFocusPassesOn(self);
  const setRef = useCallback(
    (el: HTMLDivElement | null) => {
      self.current = el;
      setNodeRef(el);
    },
    [setNodeRef],
  );
  // Only what the drag and the picture decide is set here; the rest is in chains.css.
  const style: CSSProperties = {
    transform: CSS.Transform.toString(transform),
    transition: [transition, 'background-color 0.12s, border-color 0.15s'].filter(Boolean).join(', '),
  };
  const classes = ['chain-card', installed ? '' : 'chain-card-missing', isDragging ? 'dragging' : ''].filter(Boolean).join(' ');
  return (
    <div ref={setRef} data-testid="chain-item-card" data-row="" className={classes} onClick={onClick} {...pressable(onClick)} style={style}>
      <div className="chain-card-top">
        <button
          ref={setActivatorNodeRef}
          title="Drag to reorder"
          aria-label="Drag to reorder"
          {...attributes}
          {...listeners}
          onClick={(e) => e.stopPropagation()}
          className="chain-card-handle"
        >
          <Move size={11} />
        </button>
        <span className="chain-card-position">#{item.position + 1}</span>
        {!installed && (
          <span title="Not installed on this machine" aria-label="Not installed on this machine" className="chain-card-missing-mark">
            <AlertCircle size={12} />
          </span>
        )}
        <button
          title="Remove from chain"
          aria-label="Remove from chain"
          className="chain-remove"
          onClick={(e) => {
            e.stopPropagation();
            onDelete();
          }}
        >
          <X size={14} />
        </button>
      </div>
      {/* A picture fills a 16:9 box; without one the icon needs only a low strip. */}
      <div data-testid="chain-item-picture" className={src ? 'chain-card-picture' : 'chain-card-picture none'}>
        {src ? <Picture src={src} alt="" draggable={false} fallback={<ImageIcon size={28} color="var(--border)" />} /> : <ImageIcon size={28} color="var(--border)" />}
      </div>
      <div className="chain-card-text">
        <div data-testid="chain-item-name" className="chain-card-name">
          {p.name ?? p.bundleIdentifier}
        </div>
        {p.vendor && <div className="chain-card-vendor">{p.vendor}</div>}
        <div className="chain-card-tags">
          {p.categories && p.categories.length > 0 && <Tag text={p.categories[0]} size="sm" />}
          {hasNotes && (
            <span title="Has settings notes" className="chain-card-notes">
              <FileText size={10} /> Notes
            </span>
          )}
        </div>
      </div>
    </div>
  );
}
