// Progress of the running pull: the stage, the plug-in and its source, a bar and, while the
// archive downloads with a known size, the bytes received. It cannot be dismissed: a running pull
// is not cancelled from the page.
import { useEffect, useState } from 'react';
import { listen } from '../bridge';
import DoubleSpinner from '../widgets/DoubleSpinner';
import ModalLayer from '../widgets/ModalLayer';
import { formatBytes } from './formatBytes';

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
      .catch((e) => console.error('[pull] progress subscription failed:', e));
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
    <ModalLayer dim={0.7} testId="PullProgressModal">
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Pull progress"
        style={{
          width: 480,
          maxWidth: 'calc(100vw - 32px)',
          padding: '28px 28px 24px',
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          gap: 14,
          background: 'var(--surface)',
          border: '1px solid var(--border)',
          borderRadius: 14,
          boxShadow: '0 20px 60px rgba(0, 0, 0, 0.5)',
        }}
      >
        <span data-spinning={spinning}>
          <DoubleSpinner size={48} stopped={!spinning} />
        </span>
        <div style={{ fontSize: 16, fontWeight: 600, minHeight: 20 }}>{STAGE_TITLES[stage] ?? ''}</div>
        <div style={{ fontSize: 13, color: 'var(--text-muted)', textAlign: 'center', wordBreak: 'break-word' }}>
          {pluginName} ← {sourceMachine}
        </div>
        <div
          style={{ width: '100%', height: 6, borderRadius: 3, background: 'var(--surface-2)', overflow: 'hidden' }}
          role="progressbar"
          aria-valuenow={percent}
          aria-valuemin={0}
          aria-valuemax={100}
        >
          <div style={{ width: `${percent}%`, height: '100%', background: 'var(--accent)', transition: 'width 0.2s ease' }} />
        </div>
        {byteMode && (
          <div style={{ fontSize: 12, color: 'var(--text-dim)', fontVariantNumeric: 'tabular-nums' }}>
            {formatBytes(progress.bytes_done)} / {formatBytes(progress.bytes_total)} ({percent}%)
          </div>
        )}
      </div>
    </ModalLayer>
  );
}
