#pragma once
// The table of plug-in formats this system knows: each format's label, bundle extension and
// roots, and the two look-ups built on it that the scan and LAN sharing share.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/plugin_paths.h"
#include "platform/layout.h"

namespace inventory {

// One row of the table.
struct PluginFormat {
  std::string label;      // stored as the format of a recorded path
  std::string extension;  // without its dot
  std::vector<std::filesystem::path> roots;
  bool plain_files = false;  // a bundle of this format may be a plain file
};

inline constexpr const char* kExtraLabel = "Extra";
inline constexpr const char* kWavesLabel = "Waves";

// The rows in table order (VST3, Components, VST, CLAP, AAX, as far as this system has them).
std::vector<PluginFormat> plugin_formats(const platform::Layout& layout);
// The rows in the order of the removal walk: VST3, VST, Components, CLAP, AAX.
std::vector<PluginFormat> removal_formats(const platform::Layout& layout);

// A path as recorded text: bytes that are not UTF-8 become U+FFFD. (A path given as its text
// is taken as it is, without a path object made of it.)
std::string display_text(const std::filesystem::path& path);
std::string display_text(const std::string& path);
inline std::string display_text(const char* path) { return display_text(std::string(path)); }
// The last component less its final extension ("A.B.vst3" gives "A.B", ".vst3" is its own
// stem), trailing slashes ignored; none when there is no last component or it is not UTF-8.
std::optional<std::string> file_stem_text(const std::filesystem::path& path);
std::optional<std::string> file_stem_text(const std::string& path);
inline std::optional<std::string> file_stem_text(const char* path) { return file_stem_text(std::string(path)); }
// The last component's extension without its dot, exactly as on disk.
std::string extension_of(const std::filesystem::path& path);

// The format of a path from its text alone: its bundle extension, else "Extra" for a path
// under the installer-extras prefixes, else none.
std::optional<std::string> detect_format_from_path(const platform::Layout& layout, std::string_view path);

// The roots of "VST3", "Components", "VST" or "CLAP": the system roots, then the user's own
// folder when the home folder is known.
std::vector<std::filesystem::path> audio_plug_in_dirs(const platform::Layout& layout, std::string_view folder);
std::vector<std::filesystem::path> vst3_roots(const platform::Layout& layout);
std::vector<std::filesystem::path> vst_roots(const platform::Layout& layout);
std::vector<std::filesystem::path> components_roots(const platform::Layout& layout);
std::vector<std::filesystem::path> clap_roots(const platform::Layout& layout);
std::vector<std::filesystem::path> aax_roots(const platform::Layout& layout);

namespace scanner {

// The VST3 bundle itself (not tested for existence), then the entries of the same stem in
// the other formats' roots that exist on disk (links followed, any kind of entry), in row and
// root order. Empty when the bundle's stem is missing, empty or not UTF-8.
std::vector<core::PluginPath> find_all_format_paths(const platform::Layout& layout,
                                                    const std::filesystem::path& vst3_bundle);

// The same look-up for many bundles: each of the other formats' roots is listed once, and a
// stem it does not list is not asked for again. A name the listing holds (or one the folder
// might compare loosely, as a case-insensitive volume does) is still asked of the file system,
// so the answers are those of `find_all_format_paths` as of the listing.
class SiblingIndex {
 public:
  explicit SiblingIndex(const platform::Layout& layout);
  std::vector<core::PluginPath> find_all_format_paths(const std::string& vst3_bundle) const;

 private:
  struct Root {
    std::size_t format;  // its row in `formats_`
    std::filesystem::path folder;
    bool missing = false;  // the folder could not be listed because it is not there
    bool listed = false;   // the names below hold every entry of the folder
    std::unordered_set<std::string> names;  // ASCII names, lower-cased
  };

  std::vector<PluginFormat> formats_;
  std::vector<Root> roots_;
};

}  // namespace scanner

}  // namespace inventory
