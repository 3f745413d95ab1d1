#pragma once
// The Linux face of the credential store: one item of the Secret Service (libsecret) in the
// user's default collection, found by the schema "com.Varnoth.desktop" and its `account` and
// `folder` attributes. The folder is the application data folder whose sign-in the token
// completes, so copies of the application with data folders of their own never share a token.

#include <memory>
#include <string>

#include "platform/platform.h"

namespace platform::linux_os {

inline constexpr const char* kTokenAccount = "bearer-token";

// The sentence every failure of the Secret Service begins with; the service's own message
// follows in parentheses.
inline constexpr const char* kKeyringUnavailable =
    "The system keyring (Secret Service) is not available: start your desktop's keyring (for example GNOME Keyring "
    "or KWallet) or unlock its login keyring, then try again.";

// `account` names the item; the application uses kTokenAccount.
std::unique_ptr<CredentialStore> make_credentials(std::string account = kTokenAccount, std::string folder = "");

}  // namespace platform::linux_os
