// A panel's title: the name with a copy button and an optional subtitle. Shown first with
// auto-copy on, it copies the name (or vendor and name) once when the user allows copying.
import { useEffect, useRef, useState } from 'react';
import { Check, Copy } from 'lucide-react';
import { appStore } from '../store';

export interface PanelTitleProps {
  name: string;
  subtitle?: string;
  vendor?: string | null;
  copyText?: string;
  autoCopy?: boolean;
}

export const COPIED_MS = 1800;

function writeClipboard(text: string): Promise<void> {
  return Promise.resolve().then(() => navigator.clipboard.writeText(text));
}

export default function PanelTitle({ name, subtitle, vendor, copyText, autoCopy = true }: PanelTitleProps) {
  const [copied, setCopied] = useState(false);
  const copiedOnce = useRef(false);
  useEffect(() => {
    if (!autoCopy || copiedOnce.current || !appStore.clipboardEnabled) return;
    copiedOnce.current = true;
    const text = appStore.clipboardFormat === 'vendor_name' && vendor ? `${vendor} - ${name}` : name;
    writeClipboard(text).catch(() => {});
  }, [autoCopy, name, vendor]);

  const copy = () => {
    writeClipboard(copyText ?? name).then(
      () => {
        setCopied(true);
        setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => {},
    );
  };
  return (
    <div style={{ minWidth: 0 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <div style={{ fontSize: 18, fontWeight: 700, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', textTransform: 'capitalize' }}>
          {name}
        </div>
        <button title="Copy plugin name" aria-label="Copy plugin name" onClick={copy} style={{ background: 'transparent', color: copied ? '#22c55e' : 'var(--text-muted)', padding: 2 }}>
          {copied ? <Check size={15} /> : <Copy size={14} />}
        </button>
      </div>
      {subtitle && <div style={{ fontSize: 13, color: 'var(--text-muted)', marginTop: 2 }}>{subtitle}</div>}
    </div>
  );
}
