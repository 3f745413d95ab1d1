#pragma once
// The macOS face of the credential store: one generic-password item of the user's Keychain
// (service "com.Varnoth.desktop", account "bearer-token"), through Security.framework.
//
// Only declared: it needs Security.framework, which only macOS has, so it is written and
// tested on a Mac. Until then a macOS build does not link; there is deliberately no other
// stand-in (a token is never kept in a plain file).

#include <memory>

#include "platform/platform.h"

namespace platform::macos {

#ifdef __APPLE__
std::unique_ptr<CredentialStore> make_credentials();
#endif

}  // namespace platform::macos
