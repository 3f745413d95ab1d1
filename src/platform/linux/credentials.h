#pragma once
// The Linux face of the credential store: one item of the Secret Service (libsecret) in the
// user's default collection, found by the schema "com.Varnoth.desktop" and its `account`
// attribute.

#include <memory>
#include <string>

#include "platform/platform.h"

namespace platform {

inline constexpr const char* kTokenAccount = "bearer-token";

// `account` names the item; the application uses kTokenAccount.
std::unique_ptr<CredentialStore> make_linux_credentials(std::string account = kTokenAccount);

}  // namespace platform
