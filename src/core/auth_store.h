#pragma once
// The stored sign-in: the bearer token in the system's credential store and the profile in
// "auth.json" in the application data folder (written with `token` always null).

#include <optional>
#include <string>
#include <tuple>

#include "core/profile.h"
#include "core/record.h"

namespace core::auth_store {

struct AuthState {
  std::optional<std::string> token;
  std::optional<Profile> profile;

  bool operator==(const AuthState&) const = default;
};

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
