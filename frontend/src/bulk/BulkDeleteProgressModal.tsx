import { useEffect, useState } from 'react';
import { listen } from '../bridge';
import type { BulkDeleteProgress } from '../records';
import DoubleSpinner from '../widgets/DoubleSpinner';
import { ProgressBar } from '../scan/ScanProgressModal';
import '../scan/scan.css';
import ModalLayer from '../widgets/ModalLayer';

const TITLES: Record<string, string> = {
  trashing: 'Moving to Trash…',
  trashed: 'Removing from server…',
  uninstalling: 'Removing from server…',
  done: 'Done',
};

const LINES: Record<string, string> = {
  trashing: 'Moving plugin files to the Trash in a single batch…',
  trashed: 'Files removed, cleaning up records on the server…',
  done: 'All plugins processed',
};

/** The progress of a bulk removal, from the events that arrive while it is shown. */
export default function BulkDeleteProgressModal({ totalCount }: { totalCount: number }) {
  const [state, setState] = useState<BulkDeleteProgress>({ current: 0, total: totalCount, status: 'trashing', current_name: null });

  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | null = null;
    listen<BulkDeleteProgress>('bulk_delete_progress', (p) => {
      if (live) setState(p);
    })
      .then((u) => {
        if (live) unlisten = u;
        else u();
      })
      .catch((e) => console.error('[bulk-delete] progress subscription failed:', e));
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);

  const { status, current, total, current_name } = state;
  const moving = status === 'trashing' || status === 'trashed';
  const percent = moving ? 100 : total > 0 ? Math.round((current / total) * 100) : 0;
  const title = TITLES[status];
  return (
    <ModalLayer dim={0.7} testId="BulkDeleteProgressModal">
      <div className="modal-card" role="dialog" aria-label={title ?? 'Deleting plugins'} style={{ width: 460, alignItems: 'center' }}>
        <DoubleSpinner stopped={status === 'done'} />
        {title && <h2 style={{ fontSize: 17, fontWeight: 700 }}>{title}</h2>}
        <div data-testid="bulk-line" style={{ fontSize: 13, color: 'var(--text-dim)', minHeight: 18, maxWidth: '100%', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          {status === 'uninstalling' && current_name ? (
            <>
              Now: <span style={{ color: 'var(--text)' }}>{current_name}</span>
            </>
          ) : (
            (LINES[status] ?? '')
          )}
        </div>
        <div style={{ width: '100%' }}>
          <ProgressBar percent={percent} />
          {!moving && total > 0 && (
            <div data-testid="bulk-counter" style={{ textAlign: 'right', fontSize: 12, color: 'var(--text-dim)', marginTop: 8, fontVariantNumeric: 'tabular-nums' }}>
              {current} / {total}
            </div>
          )}
        </div>
      </div>
    </ModalLayer>
  );
}
