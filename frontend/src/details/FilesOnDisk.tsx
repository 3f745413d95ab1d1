// The files of a plug-in on this computer, each with its format and a button that reveals it.
import { useEffect, useState } from 'react';
import { Folder, HardDrive, Package } from 'lucide-react';
import { invoke } from '../bridge';
import { platformWords } from '../platform';
import { revealFile } from '../openers';
import type { PluginPath } from '../records';
import FieldLabel from '../widgets/FieldLabel';
import Tag from '../widgets/Tag';
import './details.css';

function baseName(path: string): string {
  const i = path.lastIndexOf('/');
  return i < 0 ? path : path.slice(i + 1);
}

/** The recorded files of a bundle, asked for only when the plug-in is on this computer. */
export function useFilesOnDisk(bundleId: string | null, onThisComputer: boolean): PluginPath[] {
  const [files, setFiles] = useState<PluginPath[]>([]);
  useEffect(() => {
    setFiles([]);
    if (!bundleId || !onThisComputer) return;
    let live = true;
    invoke<PluginPath[]>('get_plugin_paths', { bundleIdentifier: bundleId })
      .then((paths) => {
        if (live) setFiles(paths);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [bundleId, onThisComputer]);
  return files;
}

export default function FilesOnDisk({ files }: { files: PluginPath[] }) {
  return (
    <div>
      <div className="files-heading">
        <HardDrive size={12} aria-hidden />
        <FieldLabel text="Files on disk" />
      </div>
      <div className="files-list">
        {files.map((f, i) => (
          <div key={`${i}:${f.path}`} data-testid="file-on-disk" className="file-on-disk">
            <Package size={14} color="var(--text-muted)" aria-hidden />
            <Tag text={f.format} size="sm" uppercase />
            <span title={f.path} className="file-name">
              {baseName(f.path)}
            </span>
            <button
              type="button"
              className="icon-btn reveal-btn"
              title={platformWords().revealFile}
              onClick={() => void revealFile(f.path)}
            >
              <Folder size={13} aria-hidden />
            </button>
          </div>
        ))}
      </div>
    </div>
  );
}
