#include "core/auth_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "core/store_record.h"

namespace core::auth_store {

// The sign-in as this process last read or wrote it whole, with the text of "auth.json" it
// goes with. The credential store's item and the file change together under `lock`, and a
// load that has to read them both reads them under it too, so nobody sees the token of one
// sign-in with the profile of another.
struct Held {
  std::mutex lock;
  struct Known {
    AuthState state;
    std::optional<std::string> text;  // none: there is no file
    std::optional<store::FileStamp> stamp;
  };
  std::optional<Known> known;
};

std::shared_ptr<Held> new_held() { return std::make_shared<Held>(); }

namespace {

store::Store<AuthState>& the_store() {
  static store::Store<AuthState> instance("auth.json");
  return instance;
}

Held& held_of(const App& app) { return *app.state.sign_in; }

platform::CredentialStore* credentials(const App& app) { return app.platform.credentials.get(); }

const char* const kNoCredentialStore = "no credential store is available";

Status write_token(const App& app, const std::string& token) {
  auto* store = credentials(app);
  if (store == nullptr) return err(kNoCredentialStore);
  return store->write_token(token);
}

Status delete_token(const App& app) {
  auto* store = credentials(app);
  if (store == nullptr) return err(kNoCredentialStore);
  return store->delete_token();
}

// Writes the profile with `token` null; the text written, or the error.
Result<std::string> write_file(const std::filesystem::path& file, const std::optional<Profile>& profile) {
  std::string text;
  try {
    text = to_pretty(to_json(AuthState{std::nullopt, profile}));
  } catch (const std::exception& e) {
    return err(e.what());
  }
  if (auto written = store::replace_file(file, text); !written) return std::move(written).take_error();
  return text;
}

// The held sign-in while the file is as it was when it was held (no file then, no file now).
std::optional<AuthState> still_held(Held& held, const std::filesystem::path& file) {
  if (!held.known) return std::nullopt;
  auto& known = *held.known;
  if (!known.text) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 && errno == ENOENT) return known.state;
    return std::nullopt;
  }
  if (store::still_holds(file, *known.text, known.stamp)) return known.state;
  return std::nullopt;
}

void hold(Held& held, AuthState state, std::optional<std::string> text, std::optional<store::FileStamp> stamp = {}) {
  held.known = Held::Known{std::move(state), std::move(text), stamp};
}

// The load, with `held.lock` held; `turn` is this store's writer turn when the caller holds it,
// which a plain-text token needs to be moved.
AuthState load_locked(const App& app, Held& held, store::Turn* turn) {
  auto file = auth_path(app);
  if (!file) return {};
  if (auto known = still_held(held, *file)) return std::move(*known);
  store::FileText text = store::read_text(*file);
  auto loaded = store::record_from<AuthState>(text);
  switch (loaded.found) {
    case store::Found::Record:
      break;
    case store::Found::Missing:
      hold(held, {}, std::nullopt);
      return {};
    case store::Found::Unparsable:
      hold(held, {}, std::move(text.text), text.stamp);
      return {};
    default:
      return {};
  }
  AuthState state = std::move(loaded.record);
  if (state.token) {
    // A plain-text token: moved into the credential store, then the file is written without
    // it. Until both have been done it is answered from the file and the move is tried again.
    store::Turn own;
    if (turn == nullptr) {
      own = the_store().try_take_turn();  // a plain load never waits for the turn
      if (own.owns_lock()) turn = &own;
    }
    if (turn == nullptr || !write_token(app, *state.token)) return state;
    auto written = write_file(*file, state.profile);
    if (written) hold(held, state, std::move(*written));
    return state;
  }
  auto* store = credentials(app);
  if (store == nullptr) return state;
  auto token = store->read_token();
  if (!token) return state;  // an item that cannot be read counts as none, and is asked again
  state.token = std::move(*token);
  hold(held, state, std::move(text.text), text.stamp);
  return state;
}

}  // namespace

Result<std::filesystem::path> auth_path(const App& app) { return the_store().file(app); }

store::Turn take_turn() { return the_store().take_turn(); }

AuthState load(const App& app) {
  Held& held = held_of(app);
  std::lock_guard lock(held.lock);
  return load_locked(app, held, nullptr);
}

AuthState load(const App& app, store::Turn& turn) {
  the_store().check(turn);
  Held& held = held_of(app);
  std::lock_guard lock(held.lock);
  return load_locked(app, held, &turn);
}

Status save(const App& app, const AuthState& state) {
  auto turn = take_turn();
  return save(app, state, turn);
}

Status save(const App& app, const AuthState& state, store::Turn& turn) {
  the_store().check(turn);
  auto path = auth_path(app);
  if (!path) return std::move(path).take_error();
  Held& held = held_of(app);
  std::lock_guard lock(held.lock);
  Status stored = state.token ? write_token(app, *state.token) : delete_token(app);
  if (!stored) return stored;
  auto written = write_file(*path, state.profile);
  if (!written) {
    (void)delete_token(app);
    held.known.reset();  // the previous profile without a token: read again when asked
    return std::move(written).take_error();
  }
  hold(held, state, std::move(*written));
  return {};
}

Status clear(const App& app) {
  auto turn = take_turn();
  return clear(app, turn);
}

Status clear(const App& app, store::Turn& turn) {
  the_store().check(turn);
  auto path = auth_path(app);
  if (!path) return std::move(path).take_error();
  Held& held = held_of(app);
  std::lock_guard lock(held.lock);
  if (Status deleted = delete_token(app); !deleted) return deleted;
  struct stat st {};
  if (::stat(path->c_str(), &st) == 0 && ::unlink(path->c_str()) != 0) {
    held.known.reset();  // the profile stays, without a token
    return err(store::os_error_text(errno));
  }
  hold(held, {}, std::nullopt);
  return {};
}

std::optional<std::string> signed_in_account(const App& app) {
  auto file = auth_path(app);
  if (!file) return std::nullopt;
  Held& held = held_of(app);
  std::lock_guard lock(held.lock);
  std::optional<Profile> profile;
  if (auto known = still_held(held, *file)) {
    profile = std::move(known->profile);
  } else if (auto loaded = store::record_from<AuthState>(store::read_text(*file)); loaded.found == store::Found::Record) {
    profile = std::move(loaded.record.profile);  // the profile alone: the credential store is not asked
  }
  if (!profile) return std::nullopt;
  return std::move(profile->id);
}

AuthState auth_load(const App& app) { return load(app); }

}  // namespace core::auth_store
