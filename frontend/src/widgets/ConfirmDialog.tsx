// A confirmation card over a darkened, blurred page. Escape cancels and Enter confirms (unless
// busy), Enter only where no control of the card has the focus: a focused button's own action
// wins, so Enter or Space on Cancel or on the cross cancels. An optional acknowledgement must
// be ticked before the confirm action unblocks. Its
// texts may hold texts from outside (names, the back end's errors): each is shown up to a
// readable length.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { Check, TriangleAlert, X } from 'lucide-react';
import Button from './Button';
import Dialog from './Dialog';
import { readable } from '../readable';
import { ownsKeys } from './keys';
import './ConfirmDialog.css';

export interface ConfirmDialogProps {
  title: string;
  message: string;
  error?: string | null;
  confirmText?: string;
  cancelText?: string;
  danger?: boolean;
  busy?: boolean;
  acknowledgement?: string;
  onConfirm: () => void;
  onCancel: () => void;
}

/**
 * Enter confirms while the dialog is not busy (Escape, which cancels, goes to its layer), and
 * only with the focus on the card itself or on nothing: a control that has it (Cancel, the
 * cross, the tick box) acts on its own keys, and the focus in another overlay is that
 * overlay's. A held key's repeats do not confirm: Enter held on the button that opened the
 * dialog would otherwise confirm it at once.
 */
function useConfirmEnter(card: RefObject<HTMLElement>, busy: boolean, blocked: boolean, onConfirm: () => void) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (busy || blocked || e.key !== 'Enter' || e.repeat) return;
      const focused = document.activeElement;
      const inCard = !!focused && !!card.current?.contains(focused);
      if (focused && focused !== document.body && (!inCard || ownsKeys(focused))) return;
      e.preventDefault();
      onConfirm();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [card, busy, blocked, onConfirm]);
}

/**
 * While the dialog is busy its controls are disabled, and a focused one would drop the focus
 * to the page: the card takes it instead, so that the keyboard stays in the dialog until its
 * action has ended.
 */
function useBusyFocus(card: RefObject<HTMLElement>, busy: boolean) {
  useLayoutEffect(() => {
    const el = card.current;
    const focused = document.activeElement;
    if (!busy || !el || (focused && focused !== document.body && !el.contains(focused))) return;
    if (!focused || focused === document.body || (focused as HTMLButtonElement).disabled) el.focus({ preventScroll: true });
  }, [card, busy]);
}

function Acknowledgement({ text, ticked, busy, onToggle }: { text: string; ticked: boolean; busy: boolean; onToggle: () => void }) {
  return (
    <label className={`confirm-ack${ticked ? ' ticked' : ''}${busy ? ' busy' : ''}`}>
      <input type="checkbox" checked={ticked} disabled={busy} onChange={onToggle} />
      <span aria-hidden className="confirm-ack-box">
        {ticked && <Check size={12} />}
      </span>
      <span>{text}</span>
    </label>
  );
}

export default function ConfirmDialog({
  title,
  message,
  error,
  confirmText = 'Confirm',
  cancelText = 'Cancel',
  danger = false,
  busy = false,
  acknowledgement,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  const [acknowledged, setAcknowledged] = useState(false);
  const blocked = busy || (acknowledgement !== undefined && !acknowledged);
  const card = useRef<HTMLDivElement>(null);
  useConfirmEnter(card, busy, blocked, onConfirm);
  useBusyFocus(card, busy);

  return (
    <Dialog
      dim={0.55}
      testId="confirm-dialog"
      layerClassName="confirm-layer"
      onBackdrop={busy ? undefined : onCancel}
      onEscape={busy ? undefined : onCancel}
      className={danger ? 'confirm-dialog danger' : 'confirm-dialog'}
      aria-label={readable(title)}
      cardRef={card}
    >
      <button aria-label="Close" className="confirm-close" disabled={busy} onClick={onCancel}>
        <X size={16} />
      </button>
      <div className="confirm-icon">
        <TriangleAlert size={20} />
      </div>
      <div className="confirm-title">{readable(title)}</div>
      <div className="confirm-message">{readable(message)}</div>
      {error && (
        <div role="alert" className="confirm-error">
          {readable(error)}
        </div>
      )}
      {acknowledgement !== undefined && (
        <Acknowledgement text={readable(acknowledgement)} ticked={acknowledged} busy={busy} onToggle={() => setAcknowledged((v) => !v)} />
      )}
      <div className="confirm-actions">
        {cancelText !== '' && (
          <Button className="confirm-cancel" disabled={busy} onClick={onCancel}>
            {cancelText}
          </Button>
        )}
        <Button variant="primary" className="confirm-ok" disabled={blocked} onClick={onConfirm}>
          {busy ? '…' : confirmText}
        </Button>
      </div>
    </Dialog>
  );
}
