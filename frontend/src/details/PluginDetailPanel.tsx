import type { DeletePluginOutput, PluginView } from '../records';

export interface PluginDetailPanelProps {
  plugin: PluginView;
  isFavorite: boolean;
  imageUrl: string | null;
  description: string | null;
  onToggleFavorite: (plugin: PluginView) => void;
  onHide: (plugin: PluginView) => void;
  onUnhide: (plugin: PluginView) => void;
  onClose: () => void;
  onImageSet: (url: string) => void;
  onDescriptionSet: (text: string) => void;
  /** Given the answer of `delete_plugin_installation`. */
  onDeleted: (result: DeletePluginOutput) => void;
}

// Placeholder until the screen is built; it carries its name so tests can find it.
export default function PluginDetailPanel(_props: PluginDetailPanelProps) {
  return <div data-testid="PluginDetailPanel" />;
}
