// Progress of the running pull: the stage, the plug-in and its source, a bar and, while the
// archive downloads with a known size, the bytes received. It cannot be dismissed: a running pull
// is not cancelled from the page.
import { useEffect, useState } from 'react';
import { listen } from '../bridge';
import { readable } from '../readable';
import DoubleSpinner from '../widgets/DoubleSpinner';
import Dialog from '../widgets/Dialog';
import { formatBytes } from './formatBytes';
import './PullProgressModal.css';
import { errorText } from '../root/notify';

export interface PullProgress {
  stage: string;
  current_step: string;
  bytes_done: number;
  bytes_total: number;
}

export const STAGE_TITLES: Record<string, string> = {
  connecting: 'Connecting to source machine…',
  downloading: 'Downloading plugin…',
  extracting: 'Extracting archive…',
  verifying: 'Verifying integrity…',
  installing: 'Waiting for admin password…',
  finalizing: 'Finalizing — updating catalog…',
  done: 'Done',
};

const INITIAL: PullProgress = { stage: 'connecting', current_step: 'Starting…', bytes_done: 0, bytes_total: 0 };

export interface PullProgressModalProps {
  pluginName: string;
  sourceMachine: string;
  forceStage?: string;
}

export default function PullProgressModal({ pluginName, sourceMachine, forceStage }: PullProgressModalProps) {
  const [progress, setProgress] = useState<PullProgress>(INITIAL);

  useEffect(() => {
    if (forceStage) return;
    let unlisten: (() => void) | undefined;
    let dropped = false;
    listen<PullProgress>('pull_progress', (payload) => setProgress(payload))
      .then((u) => {
        if (dropped) u();
        else unlisten = u;
      })
      .catch((e) => console.error('[pull] progress subscription failed:', errorText(e)));
    return () => {
      dropped = true;
      unlisten?.();
    };
  }, [forceStage]);

  const stage = forceStage ?? progress.stage;
  const byteMode = stage === 'downloading' && progress.bytes_total > 0;
  const percent = byteMode ? Math.round((progress.bytes_done / progress.bytes_total) * 100) : 100;
  const spinning = stage !== 'done';

  return (
    <Dialog dim={0.7} testId="PullProgressModal" className="pull-progress" aria-label="Pull progress">
      <span data-spinning={spinning}>
        <DoubleSpinner size={48} stopped={!spinning} />
      </span>
      <div className="pull-progress-title">{STAGE_TITLES[stage] ?? ''}</div>
      <div className="pull-progress-source">
        {readable(pluginName)} ← {readable(sourceMachine)}
      </div>
      <div className="pull-progress-track" role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
        <div className="pull-progress-fill" style={{ width: `${percent}%` }} />
      </div>
      {byteMode && (
        <div className="pull-progress-bytes">
          {formatBytes(progress.bytes_done)} / {formatBytes(progress.bytes_total)} ({percent}%)
        </div>
      )}
    </Dialog>
  );
}
