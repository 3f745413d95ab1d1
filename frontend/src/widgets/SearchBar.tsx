import type { CSSProperties, ReactNode, Ref } from 'react';
import { Search } from 'lucide-react';

export interface SearchBarProps {
  value: string;
  onChange: (text: string) => void;
  placeholder?: string;
  autoFocus?: boolean;
  inputRef?: Ref<HTMLInputElement>;
  trailing?: ReactNode;
  style?: CSSProperties;
}

/** A search input filling its row, followed by the caller's trailing content. */
export default function SearchBar({ value, onChange, placeholder, autoFocus = true, inputRef, trailing, style }: SearchBarProps) {
  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '10px 16px',
        borderBottom: '1px solid var(--border)',
        ...style,
      }}
    >
      <Search size={16} color="var(--text-muted)" aria-hidden style={{ flexShrink: 0 }} />
      <input
        ref={inputRef}
        type="text"
        value={value}
        placeholder={placeholder}
        autoFocus={autoFocus}
        spellCheck={false}
        onChange={(e) => onChange(e.target.value)}
        style={{
          flex: 1,
          minWidth: 0,
          background: 'transparent',
          border: 'none',
          color: 'var(--text)',
          fontSize: 14,
          padding: '6px 0',
        }}
      />
      {trailing}
    </div>
  );
}
