/*
 * Tells the computer's name and model, and hands targets to the platform's opener. Both opening
 * calls judge the text of the target alone, without looking at the disk, and refuse with a message
 * before the opener is reached; its result is passed on unchanged.
 */
#include "core/system.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include <fmt/format.h>

#include "core/machine_identity.h"

namespace core::system {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           // tolower is defined only for unsigned char values and EOF, hence the casts.
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

bool has_control_characters(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass, so UTF-8 text is accepted; through a signed char they would be
    // negative and count as below 0x20.
    return u < 0x20 || u == 0x7F;
  });
}

constexpr std::string_view kSystemSettings = "x-apple.systempreferences:";

// Targets that only open a page or an application: never a local document, script or
// program, and never an option of the opener.
bool may_open(std::string_view target) {
  if (has_control_characters(target)) return false;
  if (starts_with_ignoring_case(target, "http://") || starts_with_ignoring_case(target, "https://") ||
      starts_with_ignoring_case(target, kSystemSettings))
    return true;
  // "/Applications/Some.app" passes, "/tmp/run.sh" does not. The leading slash also rules out an
  // option such as "-a", and the suffix is compared with its case.
  return target.starts_with('/') && target.ends_with(".app");
}

}  // namespace

std::vector<std::string> get_current_machine_info(const App& app) {
  std::string name = machine_identity::machine_name(app);
  return {std::move(name), machine_identity::machine_model(app)};
}

Status open_external(const App& app, std::string target) {
  if (!may_open(target))
    return err(fmt::format(
        "cannot open \"{}\": only web addresses (http, https), System Settings addresses and applications (.app) "
        "can be opened",
        target));
  // Only macOS has System Settings; elsewhere its addresses reach no program that knows them.
  if (app.platform.name == "linux" && starts_with_ignoring_case(target, kSystemSettings))
    return err(fmt::format("cannot open \"{}\": System Settings addresses open only on macOS", target));
  return app.platform.opener->open_external(target);
}

Status reveal_in_finder(const App& app, std::string path) {
  if (!path.starts_with('/')) return err(fmt::format("cannot reveal \"{}\": not an absolute path", path));
  return app.platform.opener->reveal(path);
}

}  // namespace core::system
