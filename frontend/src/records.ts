// Records the back end answers with, in the shape the commands write them.

export type ViewMode = 'list' | 'cards';

/** The local preferences (`load_settings`, `save_settings`). */
export interface Settings {
  viewMode: ViewMode;
  startInFavorites: boolean;
  dismissedUpdateVersion: string | null;
  lastSeenReleaseAt: string | null;
  permissionsOnboardingShown: boolean;
}

/** `get_current_machine_info`: this computer's name and model. */
export type MachineInfo = [name: string, model: string];
