#include "core/auth_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/store_record.h"

namespace core::auth_store {
namespace {

// "auth.json" holds the account's e-mail address: readable by its owner only.
constexpr mode_t kFileMode = 0600;

store::Store<AuthState>& the_store() {
  static store::Store<AuthState> instance("auth.json", kFileMode);
  return instance;
}

platform::CredentialStore* credentials(const App& app) { return app.platform.credentials.get(); }

const char* const kNoCredentialStore = "no credential store is available";

std::optional<std::string> stored_token(const App& app) {
  auto* store = credentials(app);
  if (store == nullptr) return std::nullopt;
  auto token = store->read_token();
  if (!token) return std::nullopt;  // an item that cannot be read counts as none
  return std::move(token).value();
}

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

// The sign-in as "auth.json" holds it; none unless the file reads and parses.
std::optional<AuthState> read_file(const App& app) {
  auto loaded = the_store().read(app);
  if (loaded.found != store::Found::Record) return std::nullopt;
  return std::move(loaded.record);
}

Status write_file(const App& app, const std::optional<Profile>& profile, store::Turn& held) {
  return the_store().save(app, AuthState{std::nullopt, profile}, held);
}

}  // namespace

Result<std::filesystem::path> auth_path(const App& app) { return the_store().file(app); }

store::Turn take_turn() { return the_store().take_turn(); }

AuthState load(const App& app) {
  auto file = read_file(app);
  if (!file) return {};
  if (file->token) {
    // Move the plain-text token. The file is read again within the turn, so that a clear or
    // save that came in between is not undone.
    auto turn = the_store().try_take_turn();
    if (turn.owns_lock()) return load(app, turn);
    return std::move(*file);
  }
  return {stored_token(app), std::move(file->profile)};
}

AuthState load(const App& app, store::Turn& held) {
  the_store().check(held);
  auto file = read_file(app);
  if (!file) return {};
  if (file->token) {
    if (write_token(app, *file->token)) (void)write_file(app, file->profile, held);
    return std::move(*file);
  }
  return {stored_token(app), std::move(file->profile)};
}

Status save(const App& app, const AuthState& state) {
  auto turn = take_turn();
  return save(app, state, turn);
}

Status save(const App& app, const AuthState& state, store::Turn& held) {
  the_store().check(held);
  auto path = auth_path(app);
  if (!path) return std::move(path).take_error();
  Status stored = state.token ? write_token(app, *state.token) : delete_token(app);
  if (!stored) return stored;
  Status written = write_file(app, state.profile, held);
  if (!written) (void)delete_token(app);
  return written;
}

Status clear(const App& app) {
  auto turn = take_turn();
  return clear(app, turn);
}

Status clear(const App& app, store::Turn& held) {
  the_store().check(held);
  auto path = auth_path(app);
  if (!path) return std::move(path).take_error();
  if (Status deleted = delete_token(app); !deleted) return deleted;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return {};  // no file, nothing to delete
  if (::unlink(path->c_str()) != 0) return err(store::os_error_text(errno));
  return {};
}

std::optional<std::string> signed_in_account(const App& app) {
  auto file = read_file(app);
  if (!file || !file->profile) return std::nullopt;
  return std::move(file->profile->id);
}

AuthState auth_load(const App& app) { return load(app); }

}  // namespace core::auth_store
