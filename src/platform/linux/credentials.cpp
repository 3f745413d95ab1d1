#include "platform/linux/credentials.h"

#include <libsecret/secret.h>

#include <regex>
#include <utility>

#include <fmt/format.h>

namespace platform::linux_os {
namespace {

const SecretSchema* token_schema() {
  static const SecretSchema schema = {
      "com.Varnoth.desktop",
      SECRET_SCHEMA_NONE,
      {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"folder", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

// The service's message without the D-Bus object paths it names, which say nothing to a
// user: a path after "at path", or one under /org/ or /com/, with its quotes.
std::string without_object_paths(const std::string& message) {
  static const std::regex path(
      R"(\s+at path\s*(“|"|')?/[A-Za-z0-9_/]*(”|"|')?|\s*(“|"|')?/(org|com)/[A-Za-z0-9_/]*(”|"|')?)");
  return std::regex_replace(message, path, "");
}

// What the user is told when the Secret Service cannot keep the token (none answers, no
// login collection, a locked one, a daemon that went away), with the service's own message
// after it; it never carries the secret. The connection is let go, so that the next call
// reaches a keyring started or unlocked meanwhile instead of the session of one that is gone.
core::Error take_error(GError* error) {
  std::string detail = error != nullptr && error->message != nullptr ? error->message : "secret service error";
  if (error != nullptr) g_error_free(error);
  secret_service_disconnect();
  detail = without_object_paths(detail);
  if (detail.empty()) return core::err(kKeyringUnavailable);
  return core::err(fmt::format("{} ({})", kKeyringUnavailable, detail));
}

class SecretServiceCredentials final : public CredentialStore {
 public:
  SecretServiceCredentials(std::string account, std::string folder)
      : account_(std::move(account)), folder_(std::move(folder)) {}

  core::Result<std::optional<std::string>> read_token() override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(token_schema(), nullptr, &error, "account", account_.c_str(), "folder", folder_.c_str(), nullptr);
    if (error != nullptr) return take_error(error);
    if (secret == nullptr) return std::optional<std::string>();
    std::string token = secret;
    secret_password_free(secret);
    return std::optional<std::string>(std::move(token));
  }

  core::Status write_token(const std::string& token) override {
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, "Varnoth sign-in",
                                                 token.c_str(), nullptr, &error, "account", account_.c_str(), "folder", folder_.c_str(), nullptr);
    if (error != nullptr) return take_error(error);
    if (!stored) return core::err("the secret service did not store the token");
    return {};
  }

  core::Status delete_token() override {
    GError* error = nullptr;
    secret_password_clear_sync(token_schema(), nullptr, &error, "account", account_.c_str(), "folder", folder_.c_str(), nullptr);
    if (error != nullptr) return take_error(error);
    return {};
  }

 private:
  std::string account_;
  std::string folder_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_credentials(std::string account, std::string folder) {
  return std::make_unique<SecretServiceCredentials>(std::move(account), std::move(folder));
}

}  // namespace platform::linux_os
