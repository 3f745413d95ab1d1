#pragma once
// The names the administrator step gives its own temporary copies beside a destination:
// hidden, and named so that no host takes them for plug-ins. They are the step's alone, so no
// staged entry may carry one.

#include <filesystem>
#include <string_view>

namespace lan::step_names {

// ".NAME.varnoth-KIND" beside `destination` (NAME its file name): KIND "new" for the copy
// being installed, "old" for the installed one moved aside, "stream" for the checked stream's
// folder. A NAME too long for that within the 255 bytes a volume takes gets
// ".varnoth-KIND-DIGEST" instead, DIGEST telling it apart by its bytes, so that every name the
// unpacker accepts can be installed.
std::filesystem::path beside(const std::filesystem::path& destination, std::string_view kind);

// Whether `name` is one of them, for any NAME, letter case aside (a case-insensitive volume
// takes ".X.VARNOTH-OLD" for ".X.varnoth-old").
bool is_step_name(std::string_view name);

}  // namespace lan::step_names
