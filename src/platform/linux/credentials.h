#pragma once
// The Linux face of the credential store: one item of the Secret Service (libsecret) in the
// user's default collection, found by the schema "com.Varnoth.desktop" and its `account`
// attribute.

#include <memory>
#include <string>

#include "platform/platform.h"

namespace platform::linux_os {

inline constexpr const char* kTokenAccount = "bearer-token";

// `account` names the item; the application uses kTokenAccount.
std::unique_ptr<CredentialStore> make_credentials(std::string account = kTokenAccount);

}  // namespace platform::linux_os
