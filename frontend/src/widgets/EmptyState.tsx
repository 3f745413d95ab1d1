// The look of a view with nothing to show: an icon in a tile, a title and a line of text,
// centred in the space the view has.
import type { ReactNode } from 'react';
import { SlidersHorizontal } from 'lucide-react';
import './EmptyState.css';

export default function EmptyState({
  title,
  children,
  className,
}: {
  title: string;
  children: ReactNode;
  className?: string;
}) {
  return (
    <div className={className ? `empty-state ${className}` : 'empty-state'}>
      <span className="empty-state-icon">
        <SlidersHorizontal size={24} aria-hidden />
      </span>
      <div className="empty-state-title">{title}</div>
      <div className="empty-state-text">{children}</div>
    </div>
  );
}
