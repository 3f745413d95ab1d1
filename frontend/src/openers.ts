// Opening an address or application and showing a file in the file manager, through the back
// end. The back end answers once the system's program has taken the request or failed; a
// failure is told to the user with the program's own words.
import { invoke } from './bridge';
import { platformWords } from './platform';
import { errorText, notify } from './root/notify';

/** Opens `target`; resolves to whether it opened, after telling the user of a failure unless `quiet`. */
export async function openExternal(target: string, { quiet = false } = {}): Promise<boolean> {
  try {
    await invoke('open_external', { target });
    return true;
  } catch (e) {
    if (!quiet) notify(`Could not open ${target}: ${errorText(e)}`);
    return false;
  }
}

/** Shows the file or folder at `path` in the file manager; a failure is told to the user. */
export async function revealFile(path: string): Promise<void> {
  try {
    await invoke('reveal_in_finder', { path });
  } catch (e) {
    notify(`${platformWords().revealFailed}: ${errorText(e)}`);
  }
}
