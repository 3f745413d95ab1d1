// The split Scan button: an incremental scan, and a menu with the forced full scan. The menu
// closes on its entry, on the chevron and on a mouse press anywhere outside the button.
import { useEffect, useRef } from 'react';
import { useSnapshot } from 'valtio';
import { ChevronDown, RotateCcw, Zap } from 'lucide-react';
import { startScan } from '../root/scan';
import { rootUi } from '../root/ui';
import { LAYER } from '../widgets/layers';

export default function ScanButton({ disabled, scanning }: { disabled: boolean; scanning: boolean }) {
  const { scanMenuOpen } = useSnapshot(rootUi);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!scanMenuOpen) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) rootUi.scanMenuOpen = false;
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [scanMenuOpen]);

  const part = {
    height: 32,
    display: 'inline-flex',
    alignItems: 'center',
    gap: 6,
    color: '#fff',
    background: 'var(--accent)',
    fontSize: 13,
    fontWeight: 600,
    opacity: disabled ? 0.55 : 1,
    cursor: disabled ? 'default' : 'pointer',
  } as const;

  return (
    <div ref={box} style={{ position: 'relative', display: 'inline-flex' }}>
      <button
        className="header-button"
        disabled={disabled}
        title="Incremental scan (only new/changed plugins)"
        onClick={() => void startScan(false)}
        style={{ ...part, padding: '0 12px', borderRadius: 'var(--radius) 0 0 var(--radius)' }}
      >
        <Zap size={15} />
        {scanning ? 'Scanning…' : 'Scan'}
      </button>
      <button
        className="header-button"
        disabled={disabled}
        title="Scan options"
        aria-label="Scan options"
        onClick={() => {
          rootUi.scanMenuOpen = !rootUi.scanMenuOpen;
        }}
        style={{
          ...part,
          padding: '0 7px',
          borderRadius: '0 var(--radius) var(--radius) 0',
          borderLeft: '1px solid rgba(255, 255, 255, 0.25)',
        }}
      >
        <ChevronDown size={15} />
      </button>
      {scanMenuOpen && (
        <div
          role="menu"
          style={{
            position: 'absolute',
            top: 'calc(100% + 4px)',
            right: 0,
            minWidth: 240,
            zIndex: LAYER.scanMenu,
            padding: 4,
            background: 'var(--surface)',
            border: '1px solid var(--border)',
            borderRadius: 'var(--radius)',
            boxShadow: '0 12px 30px rgba(0, 0, 0, 0.45)',
          }}
        >
          <button
            role="menuitem"
            className="header-menu-item"
            onClick={() => {
              rootUi.scanMenuOpen = false;
              void startScan(true);
            }}
            style={{
              width: '100%',
              display: 'flex',
              alignItems: 'flex-start',
              gap: 10,
              padding: '8px 10px',
              textAlign: 'left',
              borderRadius: 6,
              background: 'transparent',
              color: 'var(--text)',
            }}
          >
            <RotateCcw size={15} style={{ marginTop: 2, color: 'var(--accent-bright)' }} />
            <span style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
              <span style={{ fontSize: 13, fontWeight: 600 }}>Force full scan</span>
              <span style={{ fontSize: 11, color: 'var(--text-muted)' }}>Re-read all plugins from disk</span>
            </span>
          </button>
        </div>
      )}
    </div>
  );
}
