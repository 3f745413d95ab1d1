#pragma once
// The stored sign-in: the bearer token in the system's credential store and the profile in
// "auth.json" in the application data folder (written with `token` always null).

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "base/result.h"
#include "core/app.h"
#include "core/profile.h"
#include "core/record.h"
#include "core/store_file.h"

namespace core::auth_store {

struct AuthState {
  std::optional<std::string> token;
  std::optional<Profile> profile;

  bool operator==(const AuthState&) const = default;
};

// The application data folder joined with "auth.json", or the shell's text.
Result<std::filesystem::path> auth_path(const App& app);

// This store's writer turn, for a load-change-save sequence of a caller (the profile refresh
// and the sign-out hold it from their load until their save or clear).
store::Turn take_turn();

// The stored sign-in; the empty state when "auth.json" is missing, unreadable or damaged.
// The token and the profile are read, saved and cleared as one state: a load running beside
// a save or a clear sees the sign-in before it or after it, whole. The state read or saved
// last is kept in memory (in the application state) and answered while "auth.json" holds the
// text it went with, so the credential store is read once per sign-in; a clear forgets it.
// An item that cannot be read counts as none and is asked again at the next load.
// A token found in the file itself is answered and moved into the credential store (the
// file is then rewritten without it); a failed move is tried again at the next load. The
// plain load takes the turn for the move only when it is free at once, so that it never
// waits behind a writer; the held-turn variant moves within the caller's turn.
AuthState load(const App& app);
AuthState load(const App& app, store::Turn& held);

// Stores the token in the credential store (or deletes the item for a null token), then
// writes the profile to "auth.json" with `token` null; a failed file write deletes the item
// again.
Status save(const App& app, const AuthState& state);
Status save(const App& app, const AuthState& state, store::Turn& held);

// Deletes the credential store's item, then "auth.json" when there is one.
Status clear(const App& app);
Status clear(const App& app, store::Turn& held);

// The profile id of the stored sign-in (the held one, else from "auth.json" alone, without
// asking the credential store); none when nobody is signed in or the file holds no profile.
std::optional<std::string> signed_in_account(const App& app);

// Command: the stored sign-in.
AuthState auth_load(const App& app);

}  // namespace core::auth_store

namespace core {
using auth_store::AuthState;
}  // namespace core

template <>
struct core::Record<core::AuthState> {
  static constexpr const char* name = "AuthState";
  static constexpr auto fields = std::make_tuple(optional("token", &core::AuthState::token),
                                                 optional("profile", &core::AuthState::profile));
};
