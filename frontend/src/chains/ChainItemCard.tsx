// One plug-in of a chain in the sortable grid. Dragging starts only from the handle; the card
// is outlined in amber when this computer lacks the plug-in. Its picture box is as tall as what
// it shows: the picture at 16:9, else a low strip with a picture icon.
import type { CSSProperties } from 'react';
import { useSortable } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { AlertCircle, FileText, ImageIcon, Move, X } from 'lucide-react';
import type { ChainItem } from '../records';
import { useCachedImage } from '../widgets/CachedImage';
import Tag from '../widgets/Tag';

const AMBER = '#f59e0b';
const NO_PICTURE_HEIGHT = 64;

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
  const style: CSSProperties = {
    transform: CSS.Transform.toString(transform),
    transition: [transition, 'background-color 0.12s, border-color 0.15s'].filter(Boolean).join(', '),
    opacity: isDragging ? 0.5 : installed ? 1 : 0.7,
    cursor: isDragging ? 'grabbing' : 'pointer',
    position: 'relative',
    zIndex: isDragging ? 1 : undefined,
    display: 'flex',
    flexDirection: 'column',
    gap: 10,
    padding: 12,
    borderRadius: 10,
    border: `1px solid ${installed ? 'var(--border)' : 'rgba(245,158,11,0.45)'}`,
  };
  return (
    <div
      ref={setNodeRef}
      data-testid="chain-item-card"
      className={installed ? 'chain-card' : 'chain-card chain-card-missing'}
      onClick={onClick}
      style={style}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <button
          ref={setActivatorNodeRef}
          title="Drag to reorder"
          aria-label="Drag to reorder"
          {...attributes}
          {...listeners}
          onClick={(e) => e.stopPropagation()}
          style={{ display: 'flex', padding: 5, borderRadius: 5, background: 'var(--surface-2)', color: 'var(--text-muted)', cursor: 'grab', touchAction: 'none' }}
        >
          <Move size={11} />
        </button>
        <span style={{ fontSize: 10, fontWeight: 700, color: 'var(--text-muted)' }}>#{item.position + 1}</span>
        {!installed && (
          <span title="Not installed on this machine" aria-label="Not installed on this machine" style={{ display: 'flex', color: AMBER }}>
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
          style={{ marginLeft: 'auto', display: 'flex', padding: 2, background: 'transparent', color: 'var(--text-muted)' }}
        >
          <X size={14} />
        </button>
      </div>
      <div
        data-testid="chain-item-picture"
        style={{
          // A picture fills a 16:9 box; without one the icon needs only a low strip.
          ...(src ? { aspectRatio: '16 / 9' } : { height: NO_PICTURE_HEIGHT }),
          borderRadius: 8,
          overflow: 'hidden',
          background: 'var(--surface-2)',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
        }}
      >
        {src ? (
          <img src={src} alt="" draggable={false} style={{ width: '100%', height: '100%', objectFit: 'contain' }} />
        ) : (
          <ImageIcon size={28} color="var(--border)" />
        )}
      </div>
      <div style={{ minWidth: 0 }}>
        <div data-testid="chain-item-name" style={{ fontSize: 16, fontWeight: 700, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', textTransform: 'capitalize' }}>
          {p.name ?? p.bundleIdentifier}
        </div>
        {p.vendor && <div style={{ fontSize: 13, color: 'var(--text-muted)', textTransform: 'capitalize', marginTop: 2 }}>{p.vendor}</div>}
        <div style={{ display: 'flex', alignItems: 'center', gap: 6, marginTop: 8, minHeight: 18 }}>
          {p.categories && p.categories.length > 0 && <Tag text={p.categories[0]} size="sm" />}
          {hasNotes && (
            <span
              title="Has settings notes"
              style={{
                display: 'inline-flex',
                alignItems: 'center',
                gap: 3,
                fontSize: 10,
                fontWeight: 600,
                padding: '1px 6px',
                borderRadius: 6,
                color: '#a78bfa',
                background: 'rgba(167,139,250,0.1)',
                border: '1px solid rgba(167,139,250,0.35)',
              }}
            >
              <FileText size={10} /> Notes
            </span>
          )}
        </div>
      </div>
    </div>
  );
}
