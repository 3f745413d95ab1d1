/*
 * Finds Waves plug-ins by walking the versioned plug-in folders under the layout's Waves root and
 * reading each bundle's property list. A bundle passes through a vendor test, then gets an
 * identifier and a name without their version endings, a version and an instrument flag. Bundles
 * that come out with the same identifier are reduced to the first one met, so the order of the
 * folder listings decides which path and version are reported.
 */
#include "inventory/waves_scanner.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "inventory/files.h"
#include "inventory/formats.h"
#include "inventory/plist.h"
#include "inventory/text.h"
#include "platform/os_error.h"
#include "platform/utf8.h"

namespace inventory::waves_scanner {
namespace {

namespace fs = std::filesystem;

// stat follows links, so a link to a folder counts as a folder; a path that can't be read counts
// as none.
bool is_folder(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry names of a folder in the order the system lists them, or the system's error.
std::optional<std::vector<std::string>> list(const fs::path& folder, std::string* error = nullptr) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    // errno is read at once, before another call can change it.
    if (error) *error = platform::os_error_text(errno);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  return names;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded; other bytes, those of non-ASCII letters included, must match
    // exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool manifest_says_instrument(const fs::path& manifest) {
  auto body = read_file_bytes(manifest);
  // A manifest that can't be read or isn't valid UTF-8 counts as naming no instrument.
  if (!body || !platform::is_valid_utf8(*body)) return false;
  for (std::string line : text::split(*body, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Strips indentation and list dashes, so "  - Instrument_Data_NKS_X" is tested from
    // "Instrument_Data_NKS_X" on. The manifest is matched line by line, not parsed as YAML.
    std::string_view stripped = text::trim_start_space_and(line, '-');
    // The effect keys share the instrument prefix, so they have to be ruled out separately.
    if (text::starts_with(stripped, "Instrument_Data_NKS_") && !text::starts_with(stripped, "Instrument_Data_NKS_FX_"))
      return true;
  }
  return false;
}

}  // namespace

// Drops a version ending of two or more numeric parts, so that releases of one plug-in share an
// identifier: "com.wavesaudio.abc.14.0.2" has three and becomes "com.wavesaudio.abc".
std::string plugin_id(const std::string& bundle_identifier) {
  std::vector<std::string> parts = text::split(bundle_identifier, '.');
  std::size_t numeric = 0;
  for (auto it = parts.rbegin(); it != parts.rend() && text::is_u32(*it); ++it) ++numeric;
  // A single trailing number may belong to the name and stays, as in "com.wavesaudio.abc.2"; an
  // identifier made only of numbers also stays whole, since nothing would be left of it.
  if (numeric < 2 || numeric >= parts.size()) return bundle_identifier;
  std::string id;
  for (std::size_t i = 0; i < parts.size() - numeric; ++i) id += (i ? "." : "") + parts[i];
  return id;
}

// Drops a last word that is a dotted version: "Abc Comp 14.0.2" becomes "Abc Comp", while "Abc 2"
// stays because its last word has only one part.
std::string display_name(const std::string& bundle_name) {
  std::string trimmed = text::trim(bundle_name);
  auto space = trimmed.rfind(' ');
  if (space == std::string::npos) return trimmed;
  std::vector<std::string> parts = text::split(std::string_view(trimmed).substr(space + 1), '.');
  if (parts.size() < 2) return trimmed;
  for (const std::string& part : parts)
    if (!text::is_u32(part)) return trimmed;
  // More than one space may stand before the version, and only the last was cut off with it.
  return text::trim_end(std::string_view(trimmed).substr(0, space));
}

std::vector<WavesPlugin> scan_all(const platform::Layout& layout) {
  std::vector<fs::path> roots;
  if (layout.waves_root)
    if (auto names = list(*layout.waves_root))
      for (const std::string& name : *names)
        if (platform::is_valid_utf8(name) && name.size() >= 10 && text::starts_with(name, "Plug-Ins V") &&
            is_folder(*layout.waves_root / name))
          roots.push_back(*layout.waves_root / name);
  if (roots.empty()) {
    std::fputs("[waves] no /Applications/Waves/Plug-Ins V* directories found\n", stderr);
    return {};
  }
  std::fprintf(stderr, "[waves] scanning %zu root(s)\n", roots.size());

  std::vector<WavesPlugin> kept;
  std::set<std::string> ids;
  std::size_t seen = 0, skipped = 0;
  for (const fs::path& root : roots) {
    std::fprintf(stderr, "[waves] root: %s\n", display_text(root).c_str());
    std::string error;
    auto names = list(root, &error);
    if (!names) {
      std::fprintf(stderr, "[waves] read_dir failed for %s: %s\n", display_text(root).c_str(), error.c_str());
      continue;
    }
    for (const std::string& name : *names) {
      const fs::path bundle = root / name;
      // Entries that aren't bundle folders are passed over before the count, so they show up
      // neither as seen nor as skipped.
      if (extension_of(bundle) != "bundle" || !is_folder(bundle)) continue;
      ++seen;
      auto plist = PlistDict::read(bundle / "Contents" / "Info.plist");
      if (!plist) {
        ++skipped;
        continue;
      }
      auto identifier = plist->text("CFBundleIdentifier");
      // Either sign is enough: the signature, or "wavesaudio" in any letter case within the
      // identifier. A missing signature compares unequal.
      const bool waves = plist->text("CFBundleSignature") == std::optional<std::string>("ksWV") ||
                         (identifier && text::full_lowercase(*identifier).find("wavesaudio") != std::string::npos);
      // The signature alone doesn't suffice, because the plug-in's identifier is derived from the
      // bundle's.
      if (!waves || !identifier || identifier->empty()) {
        ++skipped;
        continue;
      }
      WavesPlugin plugin;
      plugin.id = plugin_id(*identifier);
      if (auto bundle_name = plist->non_empty_text("CFBundleName")) {
        plugin.name = display_name(*bundle_name);
      } else if (auto stem = file_stem_text(bundle)) {
        plugin.name = *stem;
      } else {
        ++skipped;
        continue;
      }
      auto short_version = plist->non_empty_text("CFBundleShortVersionString");
      // A short version of "1.0.0" is treated like a missing one, and the bundle version is taken
      // instead; if that is absent or empty too, the plug-in has no version.
      if (short_version && *short_version != "1.0.0") {
        plugin.version = short_version;
      } else {
        plugin.version = plist->non_empty_text("CFBundleVersion");
      }
      plugin.is_instrument = manifest_says_instrument(bundle / "Contents" / "manifest.yaml") ||
                             ascii_equal_ignoring_case(plugin.name, "CR8 Sampler");
      plugin.path = display_text(bundle);
      // The same plug-in in two version folders, say with endings 14.0.2 and 15.0.1, yields one
      // identifier, and the later one is dropped here. It isn't counted as skipped, so seen can
      // exceed the sum of the other two counts.
      if (!ids.insert(plugin.id).second) continue;
      kept.push_back(std::move(plugin));
    }
  }
  std::fprintf(stderr, "[waves] scan complete: %zu bundles seen, %zu valid plugins, %zu skipped\n", seen, kept.size(),
               skipped);
  return kept;
}

}  // namespace inventory::waves_scanner
