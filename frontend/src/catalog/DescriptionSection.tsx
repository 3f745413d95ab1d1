// A plug-in's catalog description as paragraphs (plain text), with generation for
// administrators.
import { useState } from 'react';
import { Zap } from 'lucide-react';
import { invoke } from '../bridge';
import { errorText } from '../root/notify';
import FieldLabel from '../widgets/FieldLabel';
import Spinner from '../widgets/Spinner';
import { useReportedFlag } from '../widgets/useReportedFlag';
import './catalog.css';

export interface DescriptionSectionProps {
  bundleId: string | null;
  description: string | null;
  canGenerate: boolean;
  requiresImage?: boolean;
  hasImage?: boolean;
  onGenerated: (text: string) => void;
  onGeneratingChange?: (generating: boolean) => void;
}

export function paragraphs(text: string): string[] {
  return text.split(/(?:\r?\n)+/).filter((p) => p.trim() !== '');
}

export default function DescriptionSection({
  bundleId,
  description,
  canGenerate,
  requiresImage = false,
  hasImage = false,
  onGenerated,
  onGeneratingChange,
}: DescriptionSectionProps) {
  const [generating, setGenerating] = useReportedFlag(onGeneratingChange);
  const [error, setError] = useState<string | null>(null);

  const missingImage = requiresImage && !hasImage;
  const blocked = generating || !canGenerate || missingImage || !bundleId;

  const generate = async () => {
    if (blocked) return;
    setGenerating(true);
    setError(null);
    try {
      const answer = await invoke<string>('admin_generate_catalog_description', { bundleId });
      if (answer === '') throw new Error('Empty response');
      onGenerated(answer.trim());
    } catch (e) {
      console.error('[admin generate] failed:', errorText(e));
      setError(`Generation failed: ${errorText(e)}`);
    } finally {
      setGenerating(false);
    }
  };

  if (!description && !canGenerate) return null;
  const parts = description ? paragraphs(description) : [];
  return (
    <div>
      <FieldLabel text="Description" />
      {parts.length > 0 ? (
        <div className="description-text">
          {parts.map((p, i) => (
            <p key={i}>{p}</p>
          ))}
        </div>
      ) : (
        <div className="description-none">No description yet.</div>
      )}
      {canGenerate && (
        <button
          disabled={blocked}
          onClick={generate}
          title={missingImage ? 'Upload an image first' : undefined}
          className={blocked && !generating ? 'description-generate blocked' : 'description-generate'}
        >
          {generating ? (
            <>
              <Spinner size={13} color="#fff" /> Generating…
            </>
          ) : (
            <>
              <Zap size={14} /> {description ? 'Regenerate' : 'Generate description'}
            </>
          )}
        </button>
      )}
      {error && (
        <div role="alert" className="section-error">
          {error}
        </div>
      )}
    </div>
  );
}
