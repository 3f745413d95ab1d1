// A row of one-digit boxes for an e-mailed code: typing moves on, Backspace and the arrows move
// back and forth, a paste anywhere fills the row, and the last digit completes the code.
import { useEffect, useRef, type ClipboardEvent, type KeyboardEvent } from 'react';
import './CodeInput.css';

export interface CodeInputProps {
  value: string;
  onChange: (code: string) => void;
  onComplete?: (code: string) => void;
  length?: number;
  disabled?: boolean;
  autoFocus?: boolean;
}

export default function CodeInput({ value, onChange, onComplete, length = 6, disabled = false, autoFocus = true }: CodeInputProps) {
  const boxes = useRef<(HTMLInputElement | null)[]>([]);
  const chars = Array.from({ length }, (_, i) => value[i] ?? '');

  useEffect(() => {
    if (autoFocus && !disabled) boxes.current[0]?.focus();
  }, [disabled, autoFocus]);

  const focusBox = (i: number) => boxes.current[i]?.focus();

  const emit = (code: string) => {
    onChange(code);
    if (code.length === length) onComplete?.(code);
  };

  // A whole code arriving at once (typed into one box by the system's code completion, or
  // pasted) fills the row from the start.
  const fill = (text: string) => {
    const digits = text.replace(/\D/g, '').slice(0, length);
    if (digits === '') return;
    emit(digits);
    focusBox(digits.length - 1);
  };

  const onBoxInput = (i: number, text: string) => {
    const digits = text.replace(/\D/g, '');
    if (digits.length >= length) {
      fill(digits);
      return;
    }
    const digit = digits.slice(-1);
    const next = [...chars];
    next[i] = digit;
    emit(next.join(''));
    if (digit !== '' && i < length - 1) focusBox(i + 1);
  };

  const onKeyDown = (i: number, e: KeyboardEvent<HTMLInputElement>) => {
    if ((e.key === 'Backspace' && chars[i] === '' && i > 0) || (e.key === 'ArrowLeft' && i > 0)) {
      e.preventDefault();
      focusBox(i - 1);
    } else if (e.key === 'ArrowRight' && i < length - 1) {
      e.preventDefault();
      focusBox(i + 1);
    }
  };

  const onPaste = (e: ClipboardEvent<HTMLDivElement>) => {
    e.preventDefault();
    fill(e.clipboardData.getData('text'));
  };

  return (
    <div onPaste={onPaste} className="code-input" style={{ gridTemplateColumns: `repeat(${length}, 1fr)` }}>
      {chars.map((c, i) => (
        <input
          key={i}
          ref={(el) => {
            boxes.current[i] = el;
          }}
          aria-label={`Digit ${i + 1}`}
          value={c}
          disabled={disabled}
          inputMode="numeric"
          autoComplete="one-time-code"
          className={c ? 'code-box filled' : 'code-box'}
          onFocus={(e) => e.currentTarget.select()}
          onChange={(e) => onBoxInput(i, e.currentTarget.value)}
          onKeyDown={(e) => onKeyDown(i, e)}
        />
      ))}
    </div>
  );
}
