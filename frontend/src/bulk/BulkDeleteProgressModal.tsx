import { useEffect, useState } from 'react';
import { listen } from '../bridge';
import { readable } from '../readable';
import type { BulkDeleteProgress } from '../records';
import DoubleSpinner from '../widgets/DoubleSpinner';
import { ProgressBar } from '../scan/ScanProgressModal';
import Dialog from '../widgets/Dialog';
import '../scan/scan.css';
import './bulk.css';
import { errorText } from '../root/notify';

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
      .catch((e) => console.error('[bulk-delete] progress subscription failed:', errorText(e)));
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
    <Dialog dim={0.7} testId="BulkDeleteProgressModal" className="progress-card bulk-progress" aria-label={title ?? 'Deleting plugins'}>
      <DoubleSpinner stopped={status === 'done'} />
      {title && <h2 className="bulk-title">{title}</h2>}
      <div data-testid="bulk-line" className="bulk-line">
        {status === 'uninstalling' && current_name ? (
          <>
            Now: <span className="bulk-current">{readable(current_name)}</span>
          </>
        ) : (
          (LINES[status] ?? '')
        )}
      </div>
      <div className="progress-block">
        <ProgressBar percent={percent} />
        {!moving && total > 0 && (
          <div data-testid="bulk-counter" className="bulk-counter">
            {current} / {total}
          </div>
        )}
      </div>
    </Dialog>
  );
}
