// The notes panel of one chain item: the plug-in's picture and facts and its settings notes,
// saved after a pause in typing (also when the panel has closed meanwhile).
import { ImageOff } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import type { ChainItem } from '../records';
import { useCachedImage } from '../widgets/CachedImage';
import Field from '../widgets/Field';
import FieldLabel from '../widgets/FieldLabel';
import PanelTitle from '../widgets/PanelTitle';
import Picture from '../widgets/Picture';
import SlidePanel from '../widgets/SlidePanel';
import Tag from '../widgets/Tag';
import { textOrNull } from './chainEdits';
import './chains.css';

export const NOTES_SAVE_MS = 600;

export interface ChainItemPanelProps {
  item: ChainItem;
  chainId: number;
  onClose: () => void;
  onNotesChange: (itemId: number, notes: string | null) => void;
}

export default function ChainItemPanel({ item, chainId, onClose, onNotesChange }: ChainItemPanelProps) {
  const p = item.plugin;
  const [text, setText] = useState(item.notes ?? '');
  const textRef = useRef(text);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const src = useCachedImage(p.imageUrl);

  // Set afresh from the stored notes, unless the user typed since the value being stored was sent.
  const sent = useRef<string | null>(null);
  useEffect(() => {
    const stored = item.notes ?? '';
    if (timer.current === null && (sent.current === null || textRef.current === sent.current)) {
      textRef.current = stored;
      setText(stored);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [item.id, item.notes]);

  const change = (value: string) => {
    textRef.current = value;
    setText(value);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      sent.current = value;
      const notes = textOrNull(value);
      invoke('chain_update_item_notes', { chainId, itemId: item.id, notes }).then(
        () => onNotesChange(item.id, notes),
        () => {},
      );
    }, NOTES_SAVE_MS);
  };

  return (
    <SlidePanel onClose={onClose} label={p.name ?? p.bundleIdentifier} header={<PanelTitle name={p.name ?? p.bundleIdentifier} subtitle={p.vendor ?? undefined} vendor={p.vendor} autoCopy={false} />}>
      {p.imageUrl && (
        <div>
          <FieldLabel text="Preview" />
          {src ? (
            <Picture
              src={src}
              alt={p.name ?? p.bundleIdentifier}
              className="chain-item-image"
              fallback={
                <div role="img" aria-label="No image" className="chain-item-image-loading">
                  <ImageOff size={28} color="var(--text-dim)" aria-hidden />
                </div>
              }
            />
          ) : (
            <div className="chain-item-image-loading">Loading…</div>
          )}
        </div>
      )}
      {p.vendor && <Field label="Developer" value={p.vendor} capitalize />}
      {p.categories && p.categories.length > 0 && (
        <div>
          <FieldLabel text="Categories" />
          <div className="chain-item-categories">
            {p.categories.map((c) => (
              <Tag key={c} text={c} size="lg" />
            ))}
          </div>
        </div>
      )}
      <div>
        <FieldLabel text="Settings notes" />
        <textarea
          rows={10}
          value={text}
          onChange={(e) => change(e.target.value)}
          placeholder="Describe this plugin's settings in the chain: parameter values, tracks where it works, workarounds…"
          className="chain-item-notes"
        />
        <div className="chain-item-notes-hint">Notes are saved automatically after a pause.</div>
      </div>
    </SlidePanel>
  );
}
