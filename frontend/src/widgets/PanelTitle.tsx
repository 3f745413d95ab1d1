import { useEffect, useRef, useState } from 'react';
import { Check, Copy } from 'lucide-react';
import { appStore } from '../store';
import './PanelTitle.css';

export interface PanelTitleProps {
  name: string;
  subtitle?: string | null;
  vendor?: string | null;
  copyText?: string;
  autoCopy?: boolean;
}

const CHECK_MS = 1800;

function writeClipboard(text: string): Promise<boolean> {
  try {
    return navigator.clipboard.writeText(text).then(
      () => true,
      () => false,
    );
  } catch {
    return Promise.resolve(false);
  }
}

/** The text copied when a panel opens: "Vendor - Name" or the name alone. */
export function autoCopyText(name: string, vendor: string | null | undefined, format: string): string {
  return format === 'vendor_name' && vendor ? `${vendor} - ${name}` : name;
}

/** A panel's title with a copy button; copies the name once when first shown. */
export default function PanelTitle({ name, subtitle, vendor, copyText, autoCopy = true }: PanelTitleProps) {
  const [copied, setCopied] = useState(false);
  const copiedOnce = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();

  useEffect(() => {
    if (copiedOnce.current) return;
    copiedOnce.current = true;
    if (autoCopy && appStore.clipboardEnabled) {
      void writeClipboard(autoCopyText(name, vendor, appStore.clipboardFormat));
    }
    // Only when first shown, not again while it stays.
  }, []);

  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = () => {
    void writeClipboard(copyText ?? name).then((ok) => {
      if (!ok) return;
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), CHECK_MS);
    });
  };

  return (
    <div className="panel-title">
      <div className="panel-title-row">
        <h2>{name}</h2>
        <button type="button" title="Copy plugin name" onClick={copy} className={copied ? 'panel-title-copy copied' : 'panel-title-copy'}>
          {copied ? <Check size={16} aria-label="Copied" className="panel-title-check" /> : <Copy size={15} aria-hidden />}
        </button>
      </div>
      {subtitle && <div className="panel-title-subtitle">{subtitle}</div>}
    </div>
  );
}
