// A rounded filter chip that is pressed while its filter is chosen.
import './widgets.css';

export interface ChipProps {
  text: string;
  selected: boolean;
  onClick: () => void;
}

export default function Chip({ text, selected, onClick }: ChipProps) {
  return (
    <button type="button" aria-pressed={selected} onClick={onClick} className={selected ? 'chip selected' : 'chip'}>
      {text}
    </button>
  );
}
