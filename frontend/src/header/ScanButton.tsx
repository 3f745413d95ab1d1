// The split Scan button: an incremental scan, and a menu with the forced full scan. The menu
// closes on its entry, on the chevron, on a mouse press anywhere outside the button, on Escape
// (the focus goes back to the chevron) and when the keyboard focus leaves the button. Opened,
// it takes the focus on its entry.
import { useEffect, useRef } from 'react';
import { useSnapshot } from 'valtio';
import { ChevronDown, RotateCcw, Zap } from 'lucide-react';
import { startScan } from '../root/scan';
import { rootUi } from '../root/ui';
import { LAYER } from '../widgets/layers';
import { useLayer } from '../widgets/layerStack';
import { HeaderLabel } from './HeaderButton';
import './header.css';

function ScanMenu({ onEscape }: { onEscape: () => void }) {
  const menu = useRef<HTMLDivElement>(null);
  const entry = useRef<HTMLButtonElement>(null);
  useEffect(() => entry.current?.focus(), []);
  useLayer(LAYER.scanMenu, [menu], { covers: false, onEscape });
  return (
    <div ref={menu} role="menu" className="scan-menu" style={{ zIndex: LAYER.scanMenu }}>
      <button
        ref={entry}
        role="menuitem"
        className="header-menu-item"
        onClick={() => {
          rootUi.scanMenuOpen = false;
          void startScan(true);
        }}
      >
        <RotateCcw size={15} />
        <span className="header-menu-text">
          <span className="header-menu-title">Force full scan</span>
          <span className="header-menu-hint">Re-read all plugins from disk</span>
        </span>
      </button>
    </div>
  );
}

export default function ScanButton({ disabled, scanning }: { disabled: boolean; scanning: boolean }) {
  const { scanMenuOpen } = useSnapshot(rootUi);
  const box = useRef<HTMLDivElement>(null);
  const chevron = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!scanMenuOpen) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) rootUi.scanMenuOpen = false;
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [scanMenuOpen]);

  return (
    <div
      ref={box}
      className="scan-split"
      onBlur={(e) => {
        if (e.relatedTarget && !e.currentTarget.contains(e.relatedTarget as Node)) rootUi.scanMenuOpen = false;
      }}
    >
      <button
        className="scan-part scan-main"
        disabled={disabled}
        title="Incremental scan (only new/changed plugins)"
        onClick={() => void startScan(false)}
      >
        <Zap size={15} />
        <HeaderLabel text={scanning ? 'Scanning…' : 'Scan'} />
      </button>
      <button
        ref={chevron}
        className="scan-part scan-options"
        disabled={disabled}
        title="Scan options"
        aria-label="Scan options"
        aria-haspopup="menu"
        aria-expanded={scanMenuOpen}
        onClick={() => {
          rootUi.scanMenuOpen = !rootUi.scanMenuOpen;
        }}
      >
        <ChevronDown size={15} />
      </button>
      {scanMenuOpen && (
        <ScanMenu
          onEscape={() => {
            rootUi.scanMenuOpen = false;
            chevron.current?.focus();
          }}
        />
      )}
    </div>
  );
}
