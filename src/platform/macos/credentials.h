#pragma once
// The macOS face of the credential store: one generic-password item of the user's Keychain
// (service "com.Varnoth.desktop", account "bearer-token"), through Security.framework.
// It is built only on macOS; there is no other implementation of it.

#include <memory>

#include "platform/platform.h"

namespace platform {

#ifdef __APPLE__
std::unique_ptr<CredentialStore> make_macos_credentials();
#endif

}  // namespace platform
