// The dialogs of a pull: its confirmation, its progress, and its failure with a retry when the
// staged copy can be installed again.
import { useSnapshot } from 'valtio';
import ConfirmDialog from '../widgets/ConfirmDialog';
import type { createPullFlow } from './pullFlow';
import PullProgressModal from './PullProgressModal';
import { pullConfirmation } from './pullTexts';

type PullFlow = ReturnType<typeof createPullFlow>;

export default function PullDialogs({ flow, currentMachineId }: { flow: PullFlow; currentMachineId: number | null }) {
  const pull = useSnapshot(flow.state);
  const pending = pull.pending;
  const confirmation = pending && currentMachineId != null ? pullConfirmation(pending.row, pending.source, currentMachineId) : null;
  const error = pull.error;
  return (
    <>
      {pull.active && (
        <PullProgressModal
          key={pull.active.serial}
          pluginName={pull.active.pluginName}
          sourceMachine={pull.active.sourceName}
          forceStage={pull.active.finalizing ? 'finalizing' : undefined}
        />
      )}
      {confirmation && (
        <ConfirmDialog
          title={confirmation.title}
          message={confirmation.message}
          confirmText={confirmation.confirmText}
          cancelText="Cancel"
          danger={confirmation.danger}
          acknowledgement={confirmation.acknowledgement}
          onConfirm={() => void flow.confirm()}
          onCancel={() => flow.cancel()}
        />
      )}
      {error &&
        (error.stagingPath ? (
          <ConfirmDialog
            title="Install failed"
            message={error.message}
            confirmText="Retry install"
            cancelText="Cancel"
            danger
            onConfirm={() => void flow.retry()}
            onCancel={() => flow.closeError()}
          />
        ) : (
          <ConfirmDialog
            title="Pull failed"
            message={error.message}
            confirmText="Close"
            cancelText=""
            danger
            onConfirm={() => flow.closeError()}
            onCancel={() => flow.closeError()}
          />
        ))}
    </>
  );
}
