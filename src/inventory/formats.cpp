/*
 * Turns the layout's plug-in folders into rows of label, extension and roots, and answers
 * questions about paths from them. The name helpers work on text alone, while the sibling look-ups
 * ask the disk which other formats hold a bundle of the same stem. One look-up tests a candidate
 * in each root; the index lists the roots once when built and uses those names to skip most
 * needless tests. Its listing is not refreshed, so changed folders call for a new index.
 */
#include "inventory/formats.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/utf8.h"

namespace inventory {
namespace {

namespace fs = std::filesystem;

// The length is compared first, because the subtraction would wrap round for a text shorter than
// its tail.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// The last component, trailing slashes ignored.
std::string last_component(std::string_view text) {
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  // The loop stops at one character, so "///" shrinks to "/" and has no component, while "/a/b/"
  // gives "b".
  if (text == "/") return {};
  auto slash = text.rfind('/');
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}
std::string last_component(const fs::path& path) { return last_component(std::string_view(path.native())); }

bool exists_following_links(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass for
// ASCII.
bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Changes only A to Z, whatever the locale, and leaves other bytes as they are.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::vector<PluginFormat> plugin_formats(const platform::Layout& layout) {
  std::vector<PluginFormat> rows;
  for (const platform::PluginFolder& folder : layout.plugin_folders)
    rows.push_back({folder.label, folder.extension, layout.roots(folder.label), folder.plain_files});
  return rows;
}

std::vector<PluginFormat> removal_formats(const platform::Layout& layout) {
  std::vector<PluginFormat> rows;
  // A label the layout lacks gives no row, and a layout folder outside this list is not walked for
  // removal.
  for (const char* label : {"VST3", "VST", "Components", "CLAP", "AAX"})
    if (const platform::PluginFolder* folder = layout.plugin_folder(label))
      rows.push_back({folder->label, folder->extension, layout.roots(label), folder->plain_files});
  return rows;
}

std::string display_text(const fs::path& path) { return display_text(path.native()); }

// Once bytes have been replaced, the text no longer spells the name on disk.
std::string display_text(const std::string& bytes) {
  return platform::is_valid_utf8(bytes) ? bytes : platform::lossy_utf8(bytes);
}

std::optional<std::string> file_stem_text(const fs::path& path) { return file_stem_text(path.native()); }

std::optional<std::string> file_stem_text(const std::string& path) {
  std::string name = last_component(std::string_view(path));
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  // Only the stem is checked, so a damaged extension does not cost the caller a readable stem.
  if (!platform::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

std::string extension_of(const fs::path& path) {
  std::string name = last_component(path);
  auto dot = name.rfind('.');
  // The dot rules are those of `file_stem_text`, so the two agree on where a name is cut. Both
  // "Foo." and ".vst3" give an empty extension.
  if (name == "." || name == ".." || dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// An extension wins over an extras prefix, so a bundle under such a prefix keeps its own format.
// The match is exact: letter case counts, and a trailing slash prevents it.
std::optional<std::string> detect_format_from_path(const platform::Layout& layout, std::string_view path) {
  for (const platform::PluginFolder& folder : layout.plugin_folders)
    if (ends_with(path, "." + folder.extension)) return folder.label;
  for (const std::string& prefix : layout.extra_prefixes)
    if (starts_with(path, prefix)) return std::string(kExtraLabel);
  return std::nullopt;
}

std::vector<fs::path> audio_plug_in_dirs(const platform::Layout& layout, std::string_view folder) {
  return layout.roots(folder);
}
std::vector<fs::path> vst3_roots(const platform::Layout& layout) { return audio_plug_in_dirs(layout, "VST3"); }
std::vector<fs::path> vst_roots(const platform::Layout& layout) { return audio_plug_in_dirs(layout, "VST"); }
std::vector<fs::path> components_roots(const platform::Layout& layout) {
  return audio_plug_in_dirs(layout, "Components");
}
std::vector<fs::path> clap_roots(const platform::Layout& layout) { return audio_plug_in_dirs(layout, "CLAP"); }
std::vector<fs::path> aax_roots(const platform::Layout& layout) { return layout.roots("AAX"); }

namespace scanner {

std::vector<core::PluginPath> find_all_format_paths(const platform::Layout& layout, const fs::path& vst3_bundle) {
  auto stem = file_stem_text(vst3_bundle);
  if (!stem || stem->empty()) return {};
  std::vector<core::PluginPath> out{{"VST3", display_text(vst3_bundle)}};
  for (const PluginFormat& row : plugin_formats(layout)) {
    // The bundle itself already stands first in the answer, so its own format is not searched.
    if (row.label == "VST3") continue;
    for (const fs::path& root : row.roots) {
      // For /r/Foo.vst3, a root /c with the extension "clap" is asked for /c/Foo.clap.
      fs::path candidate = root / (*stem + "." + row.extension);
      if (exists_following_links(candidate)) out.push_back({row.label, display_text(candidate)});
    }
  }
  return out;
}

// Leaves each root in one of three states: missing, which look-ups skip; listed, where the names
// can rule a candidate out; or neither, where every candidate is tested on disk.
SiblingIndex::SiblingIndex(const platform::Layout& layout) : formats_(plugin_formats(layout)) {
  for (std::size_t row = 0; row < formats_.size(); ++row) {
    if (formats_[row].label == "VST3") continue;
    for (const fs::path& folder : formats_[row].roots) {
      Root root{row, folder};
      DIR* dir = ::opendir(folder.c_str());
      if (dir == nullptr) {
        // Any other failure (a folder that may be searched but not listed) leaves every
        // name to the file system.
        root.missing = errno == ENOENT || errno == ENOTDIR;
        roots_.push_back(std::move(root));
        continue;
      }
      root.listed = true;
      // readdir returns null both at the end and on failure, and only errno tells them apart, so
      // it has to be zero before the loop.
      errno = 0;
      while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (!is_ascii(name)) {
          // A volume may take such a name for an ASCII one (by case or by normalization).
          root.listed = false;
          break;
        }
        root.names.insert(ascii_lower(std::move(name)));
      }
      // Read before closedir, which may set errno itself. After a failure the names are incomplete
      // and must not rule anything out.
      if (errno != 0) root.listed = false;
      ::closedir(dir);
      if (!root.listed) root.names.clear();
      roots_.push_back(std::move(root));
    }
  }
}

std::vector<core::PluginPath> SiblingIndex::find_all_format_paths(const std::string& vst3_bundle) const {
  auto stem = file_stem_text(vst3_bundle);
  if (!stem || stem->empty()) return {};
  std::vector<core::PluginPath> out{{"VST3", display_text(vst3_bundle)}};
  // A listed root answers an ASCII name from its listing; only a name it holds is asked of
  // the file system (which follows links). The lower-cased name is made once per bundle.
  const bool ascii = is_ascii(*stem);
  // For "Foo" this is "foo." with a length of 4. Each root cuts the text back to that length and
  // adds its own extension, giving "foo.clap" and then "foo.component".
  std::string lowered = ascii ? ascii_lower(*stem) + '.' : std::string();
  const std::size_t lowered_stem = lowered.size();
  for (const Root& root : roots_) {
    if (root.missing) continue;
    const PluginFormat& format = formats_[root.format];
    // A stem or extension that is not ASCII cannot be compared with the lower-cased names, so it
    // goes straight to the disk test.
    if (root.listed && ascii && is_ascii(format.extension)) {
      lowered.resize(lowered_stem);
      lowered += format.extension;
      for (std::size_t i = lowered_stem; i < lowered.size(); ++i)
        if (lowered[i] >= 'A' && lowered[i] <= 'Z') lowered[i] = static_cast<char>(lowered[i] - 'A' + 'a');
      // Absence from the listing is final, but presence is only a hint: "foo.clap" also stands for
      // "FOO.clap", and the test below settles whether the exact spelling opens.
      if (root.names.count(lowered) == 0) continue;
    }
    const fs::path sibling = root.folder / (*stem + "." + format.extension);
    if (exists_following_links(sibling)) out.push_back({format.label, display_text(sibling)});
  }
  return out;
}

}  // namespace scanner

}  // namespace inventory
