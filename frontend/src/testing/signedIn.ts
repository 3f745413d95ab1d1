// The bridge of a signed-in account for component tests of the page's start: what the stored
// sign-in and the account's own lists answer. Each test adds or replaces answers through `over`.
import { bridge } from './bridgeMock';
import { DEFAULT_SETTINGS, profile } from './fixtures';

/**
 * The answers once an account is signed in: its refreshed profile, its preferences (no
 * automatic copy), no notes, nothing hidden, no peers online, and presence starting.
 */
export function accountAnswers(over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    auth_refresh_profile: profile(),
    get_user_settings: { clipboardEnabled: false, clipboardFormat: 'name' },
    user_notes_list: {},
    hidden_list: [],
    presence_list: [],
    presence_start: null,
    ...over,
  };
}

/** A start with a stored sign-in: the default local settings, the stored token and profile, and the account's answers. */
export function answerSignedIn(over: Record<string, unknown> = {}): typeof bridge {
  return bridge.answer({
    load_settings: DEFAULT_SETTINGS,
    auth_load: { token: 'stored', profile: profile() },
    ...accountAnswers(over),
  });
}
