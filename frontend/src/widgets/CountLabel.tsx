import type { ReactNode } from 'react';
import './widgets.css';

/** The muted count at the end of a search row ("N plugins"). */
export default function CountLabel({ testId, children }: { testId: string; children: ReactNode }) {
  return (
    <span data-testid={testId} className="count-label">
      {children}
    </span>
  );
}
