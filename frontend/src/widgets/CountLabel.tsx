import type { ReactNode } from 'react';

/** The muted count at the end of a search row ("N plugins"). */
export default function CountLabel({ testId, children }: { testId: string; children: ReactNode }) {
  return (
    <span data-testid={testId} style={{ fontSize: 12.5, color: 'var(--text-muted)', whiteSpace: 'nowrap' }}>
      {children}
    </span>
  );
}
