import type { ReactNode, Ref } from 'react';
import { Search } from 'lucide-react';
import './widgets.css';

export interface SearchBarProps {
  value: string;
  onChange: (text: string) => void;
  placeholder?: string;
  autoFocus?: boolean;
  inputRef?: Ref<HTMLInputElement>;
  trailing?: ReactNode;
  /** Without the line under the row, when the row sits in a bar of its own. */
  borderless?: boolean;
}

/** A search input filling its row, followed by the caller's trailing content. */
export default function SearchBar({ value, onChange, placeholder, autoFocus = true, inputRef, trailing, borderless = false }: SearchBarProps) {
  return (
    <div className={borderless ? 'search-bar borderless' : 'search-bar'}>
      <Search size={16} color="var(--text-muted)" aria-hidden />
      <input
        ref={inputRef}
        type="text"
        value={value}
        placeholder={placeholder}
        autoFocus={autoFocus}
        spellCheck={false}
        onChange={(e) => onChange(e.target.value)}
      />
      {trailing}
    </div>
  );
}
