/*
 * Ties each JSON body and reply to a plain struct through a core::Record specialization, which
 * pairs every key with a member and marks it required or optional. In the scan calls a body struct
 * is filled, core::to_json turns it into JSON for api::request, and the reply comes back as the
 * result struct through parse_response. Three bodies also take their core::Codec from SparseBody,
 * so that unset optional keys are left out. UserNoteUpdateBody has no such codec, because its
 * unset note still has to be sent.
 */
#pragma once
// The records exchanged with the cloud service by the account operations, the scan
// submission and the uninstall request, and the note body that the library and the chains
// share. Replies are read by the common record rules; bodies
// are written compactly in their declared key order.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/profile.h"
#include "core/record.h"
#include "core/scan_plugin_item.h"

namespace api {

// The reply to sign-up and sign-in.
struct AuthResponse {
  std::string token;
  core::Profile profile;
};

// The body of sign-up and sign-in.
struct LoginBody {
  std::string email;
  std::string password;
};

struct EmailVerificationRequestBody {
  std::string email;
  std::string purpose;
};

struct EmailVerificationVerifyBody {
  std::string email;
  std::string purpose;
  std::string code;
};

// A 2xx reply with `verified` false still reads as a successful Result, so a caller has to check
// the flag as well as the Result.
struct EmailVerificationVerifyResponse {
  bool verified = false;
};

struct PasswordResetBody {
  std::string email;
  std::string newPassword;
};

// The per-account preferences.
struct UserSettings {
  bool clipboardEnabled = false;
  std::string clipboardFormat;
};

// A change of the preferences: only the given keys are written.
struct UserSettingsPatch {
  // Unset and false differ: clipboardEnabled = false with no format writes
  // {"clipboardEnabled":false}, while an unset flag writes no key.
  std::optional<bool> clipboardEnabled;
  std::optional<std::string> clipboardFormat;
};

// The latest release of the application.
struct VersionInfo {
  std::string version;
  std::string downloadUrl;
  std::optional<std::string> uploadedAt;
};

// The submitting machine: this computer's name and model.
struct ScanMachine {
  // Filled by position as {machine_name, machine_model} in scan.cpp; both are strings, so swapping
  // these members would still compile and send the name as the model.
  std::string name;
  std::string model;
};

// A submission: `prune` is set in "full" mode only, `removed_bundle_ids` in "incremental"
// mode only; an unset one is left out.
struct ScanSubmitBody {
  ScanMachine machine;
  std::vector<core::ScanPluginItem> plugins;
  std::string mode;
  std::optional<bool> prune;
  std::optional<std::vector<std::string>> removed_bundle_ids;
};

struct ScanSubmitResult {
  // The same 32-bit width as UninstallBody::machineId and the id that uninstall_plugin takes; the
  // counts below are 64-bit.
  std::int32_t machineId = 0;
  std::int64_t added = 0;
  std::int64_t updated = 0;
  std::int64_t removed = 0;
  std::int64_t total = 0;
  std::int64_t hiddenRemoved = 0;  // a count here, a flag in UninstallResult
};

// `pluginName` is left out when the caller gives none.
struct UninstallBody {
  std::int32_t machineId = 0;
  std::string bundleIdentifier;
  std::optional<std::string> pluginName;
};

struct UninstallResult {
  std::int64_t removed = 0;
  bool favoriteRemoved = false;
  bool hiddenRemoved = false;
};

// The body that sets or clears a note (a plug-in's, a chain item's): `notes` always sent,
// null when unset.
struct UserNoteUpdateBody {
  std::optional<std::string> notes;
};

// Tells SparseBody::write at compile time which members may be unset. Only a plain std::optional
// matches, so const and references have to be stripped from a type before it is tested.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Writes the members that are set, in declared order; written only.
template <class T>
struct SparseBody {
  // Walks Record<T>::fields, so that tuple, not the struct, decides which members are written and
  // in what order. A ScanSubmitBody in "full" mode with prune = false gives machine, plugins, mode
  // and prune, and no removed_bundle_ids.
  static core::Json write(const T& value) {
    // Begun as an object so that a patch with nothing set is written as {}.
    core::Json out = core::Json::object();
    // The fields can differ in type, so they are unpacked from the tuple and the comma fold runs
    // the inner lambda once for each, left to right.
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                // A reference, so a long plug-in list is not copied here; decay_t then removes the
                // const and the reference that would keep is_optional from matching.
                const auto& member = value.*(f.member);
                using M = std::decay_t<decltype(member)>;
                // Decided at compile time, since *member would not compile for a plain string or
                // integer.
                if constexpr (is_optional<M>::value) {
                  // Tests whether a value is present, not what it is: false, an empty string and
                  // an empty list are all written.
                  if (member) out[f.key] = core::to_json(*member);
                } else {
                  out[f.key] = core::to_json(member);
                }
              }(),
              ...);
        },
        core::Record<T>::fields);
    return out;
  }
};

}  // namespace api

// The specializations stand outside namespace api because a template of core can only be
// specialized in a namespace that encloses it, which api does not.
template <>
struct core::Record<api::AuthResponse> {
  static constexpr const char* name = "AuthResponse";
  static constexpr auto fields = std::make_tuple(core::required("token", &api::AuthResponse::token),
                                                 core::required("profile", &api::AuthResponse::profile));
};

template <>
struct core::Record<api::LoginBody> {
  static constexpr const char* name = "LoginBody";
  static constexpr auto fields = std::make_tuple(core::required("email", &api::LoginBody::email),
                                                 core::required("password", &api::LoginBody::password));
};

template <>
struct core::Record<api::EmailVerificationRequestBody> {
  using R = api::EmailVerificationRequestBody;
  static constexpr const char* name = "EmailVerificationRequestBody";
  static constexpr auto fields = std::make_tuple(core::required("email", &R::email), core::required("purpose", &R::purpose));
};

template <>
struct core::Record<api::EmailVerificationVerifyBody> {
  using R = api::EmailVerificationVerifyBody;
  static constexpr const char* name = "EmailVerificationVerifyBody";
  static constexpr auto fields = std::make_tuple(core::required("email", &R::email),
                                                 core::required("purpose", &R::purpose), core::required("code", &R::code));
};

template <>
struct core::Record<api::EmailVerificationVerifyResponse> {
  static constexpr const char* name = "EmailVerificationVerifyResponse";
  static constexpr auto fields =
      std::make_tuple(core::required("verified", &api::EmailVerificationVerifyResponse::verified));
};

template <>
struct core::Record<api::PasswordResetBody> {
  using R = api::PasswordResetBody;
  static constexpr const char* name = "PasswordResetBody";
  static constexpr auto fields =
      std::make_tuple(core::required("email", &R::email), core::required("newPassword", &R::newPassword));
};

template <>
struct core::Record<api::UserSettings> {
  using R = api::UserSettings;
  static constexpr const char* name = "UserSettings";
  static constexpr auto fields = std::make_tuple(core::required("clipboardEnabled", &R::clipboardEnabled),
                                                 core::required("clipboardFormat", &R::clipboardFormat));
};

template <>
struct core::Record<api::UserSettingsPatch> {
  using R = api::UserSettingsPatch;
  static constexpr const char* name = "UserSettingsPatch";
  static constexpr auto fields = std::make_tuple(core::optional("clipboardEnabled", &R::clipboardEnabled),
                                                 core::optional("clipboardFormat", &R::clipboardFormat));
};
// Has to be declared before the first use of this codec, so it sits beside its record. Without it
// the patch would follow the common rules, and an unset setting would go out as null, as an unset
// note does.
template <>
struct core::Codec<api::UserSettingsPatch> : api::SparseBody<api::UserSettingsPatch> {};

template <>
struct core::Record<api::VersionInfo> {
  using R = api::VersionInfo;
  static constexpr const char* name = "VersionInfo";
  static constexpr auto fields = std::make_tuple(core::required("version", &R::version),
                                                 core::required("downloadUrl", &R::downloadUrl),
                                                 core::optional("uploadedAt", &R::uploadedAt));
};

template <>
struct core::Record<api::ScanMachine> {
  static constexpr const char* name = "ScanMachine";
  static constexpr auto fields = std::make_tuple(core::required("name", &api::ScanMachine::name),
                                                 core::required("model", &api::ScanMachine::model));
};

template <>
struct core::Record<api::ScanSubmitBody> {
  using R = api::ScanSubmitBody;
  static constexpr const char* name = "ScanSubmitBody";
  static constexpr auto fields = std::make_tuple(
      core::required("machine", &R::machine), core::required("plugins", &R::plugins), core::required("mode", &R::mode),
      core::optional("prune", &R::prune), core::optional("removed_bundle_ids", &R::removed_bundle_ids));
};
template <>
struct core::Codec<api::ScanSubmitBody> : api::SparseBody<api::ScanSubmitBody> {};

template <>
struct core::Record<api::ScanSubmitResult> {
  using R = api::ScanSubmitResult;
  static constexpr const char* name = "ScanSubmitResult";
  static constexpr auto fields = std::make_tuple(
      core::required("machineId", &R::machineId), core::required("added", &R::added),
      core::required("updated", &R::updated), core::required("removed", &R::removed),
      core::required("total", &R::total), core::required("hiddenRemoved", &R::hiddenRemoved));
};

template <>
struct core::Record<api::UninstallBody> {
  using R = api::UninstallBody;
  static constexpr const char* name = "UninstallBody";
  static constexpr auto fields =
      std::make_tuple(core::required("machineId", &R::machineId),
                      core::required("bundleIdentifier", &R::bundleIdentifier), core::optional("pluginName", &R::pluginName));
};
template <>
struct core::Codec<api::UninstallBody> : api::SparseBody<api::UninstallBody> {};

template <>
struct core::Record<api::UninstallResult> {
  using R = api::UninstallResult;
  static constexpr const char* name = "UninstallResult";
  static constexpr auto fields = std::make_tuple(core::required("removed", &R::removed),
                                                 core::required("favoriteRemoved", &R::favoriteRemoved),
                                                 core::required("hiddenRemoved", &R::hiddenRemoved));
};

// A SparseBody codec here would turn an unset note into {}, and the null that clears a note would
// no longer be sent.
template <>
struct core::Record<api::UserNoteUpdateBody> {
  static constexpr const char* name = "UserNoteUpdateBody";
  static constexpr auto fields = std::make_tuple(core::optional("notes", &api::UserNoteUpdateBody::notes));
};
