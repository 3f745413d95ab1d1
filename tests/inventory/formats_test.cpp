// The format table of both faces, the sibling look-up and the detection of a path's format.

#include "inventory/formats.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using core::PluginPath;
using inventory::detect_format_from_path;

// The listing order and the removal order differ in one place: plugin_formats puts Components
// before VST, removal_formats VST before Components. Both lists are therefore compared whole,
// order included.
TEST(FormatTable, MacRowsRootsAndRemovalOrder) {
  auto layout = platform::macos_layout("/", fs::path("/Users/me"));
  std::vector<std::string> labels, extensions;
  for (const auto& row : inventory::plugin_formats(layout)) {
    labels.push_back(row.label);
    extensions.push_back(row.extension);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"VST3", "Components", "VST", "CLAP", "AAX"}));
  EXPECT_EQ(extensions, (std::vector<std::string>{"vst3", "component", "vst", "clap", "aaxplugin"}));
  labels.clear();
  for (const auto& row : inventory::removal_formats(layout)) labels.push_back(row.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"VST3", "VST", "Components", "CLAP", "AAX"}));

  // The system root comes before the home one. The sibling look-up answers in this root order, so
  // swapping the two would also change its results.
  EXPECT_EQ(inventory::vst3_roots(layout),
            (std::vector<fs::path>{"/Library/Audio/Plug-Ins/VST3", "/Users/me/Library/Audio/Plug-Ins/VST3"}));
  EXPECT_EQ(inventory::components_roots(layout),
            (std::vector<fs::path>{"/Library/Audio/Plug-Ins/Components", "/Users/me/Library/Audio/Plug-Ins/Components"}));
  // AAX has one root only: the home folder given to this layout adds none for it.
  EXPECT_EQ(inventory::aax_roots(layout),
            (std::vector<fs::path>{"/Library/Application Support/Avid/Audio/Plug-Ins"}));

  // With no home folder the home roots drop out of the list, leaving the system root alone.
  auto homeless = platform::macos_layout("/", std::nullopt);
  EXPECT_EQ(inventory::clap_roots(homeless), (std::vector<fs::path>{"/Library/Audio/Plug-Ins/CLAP"}));
  EXPECT_EQ(inventory::vst_roots(homeless), (std::vector<fs::path>{"/Library/Audio/Plug-Ins/VST"}));

  // The prefix is given with a trailing slash and the home as a full path. The slash must not be
  // doubled in the roots, and the home must not get the prefix a second time.
  auto prefixed = platform::macos_layout("/tmp/fixture/", fs::path("/tmp/fixture/home"));
  EXPECT_EQ(inventory::vst3_roots(prefixed),
            (std::vector<fs::path>{"/tmp/fixture/Library/Audio/Plug-Ins/VST3",
                                   "/tmp/fixture/home/Library/Audio/Plug-Ins/VST3"}));
  EXPECT_EQ(prefixed.protected_folders.front(), "/tmp/fixture");
  // The ending slash belongs to the value: used as a text prefix, it cannot match a neighbour such
  // as /Applications/WavesOld.
  EXPECT_EQ(prefixed.waves_prefix(), "/tmp/fixture/Applications/Waves/");
  // Pins the size of the list for a layout with a home folder, so a protected folder added or
  // dropped has to be matched here.
  EXPECT_EQ(layout.protected_folders.size(), 15u);
}

TEST(FormatTable, LinuxRowsAreTheFreedesktopFolders) {
  auto layout = platform::linux_layout("/", fs::path("/home/me"));
  std::vector<std::string> rows;
  // Label, extension and the plain_files flag are joined into one text, so a single comparison
  // checks all three and the row order.
  for (const auto& row : inventory::plugin_formats(layout))
    rows.push_back(row.label + " " + row.extension + (row.plain_files ? " files" : " folders"));
  EXPECT_EQ(rows, (std::vector<std::string>{"VST3 vst3 folders", "VST so files", "CLAP clap files"}));
  EXPECT_EQ(inventory::vst3_roots(layout),
            (std::vector<fs::path>{"/usr/lib/vst3", "/usr/local/lib/vst3", "/home/me/.vst3"}));
  EXPECT_EQ(inventory::vst_roots(layout),
            (std::vector<fs::path>{"/usr/lib/vst", "/usr/local/lib/vst", "/home/me/.vst"}));
  // A format without a row on this face gives an empty list of roots, so a caller can loop over
  // the result without asking which face it has.
  EXPECT_TRUE(inventory::components_roots(layout).empty());
  EXPECT_TRUE(inventory::aax_roots(layout).empty());
  EXPECT_FALSE(layout.waves_root);
  EXPECT_TRUE(layout.extra_prefixes.empty());
  // Only membership is checked, so the list may hold more. The parents of the plug-in roots, such
  // as /usr and /usr/lib, must be in it as well as a root itself.
  for (const char* folder : {"/", "/usr", "/usr/lib", "/usr/local", "/usr/local/lib", "/home/me", "/usr/lib/clap"})
    EXPECT_NE(std::find(layout.protected_folders.begin(), layout.protected_folders.end(), folder),
              layout.protected_folders.end())
        << folder;
}

TEST(FormatDetection, SuffixBeforePrefixOnBothFaces) {
  struct Case {
    const char* path;
    std::optional<std::string> mac;
    std::optional<std::string> linux;
  };
  // The suffix decides first: X.vst3 under /Library/ is VST3, not Extra. With a trailing slash the
  // suffix no longer matches, so macOS falls back to its prefixes and answers Extra, while Linux,
  // having none, answers nothing. A prefix needs something at or past its slash: /Library/
  // matches, /Library does not. Case counts, so X.VST3 has no format, and each face knows only its
  // own extensions: .so is VST on Linux alone.
  const Case cases[] = {
      {"/Library/Audio/Plug-Ins/VST3/X.vst3", "VST3", "VST3"},
      {"/Library/Audio/Plug-Ins/VST3/X.vst3/", "Extra", std::nullopt},
      {"/Library/", "Extra", std::nullopt},
      {"/Library", std::nullopt, std::nullopt},
      {"/Users/Shared", std::nullopt, std::nullopt},
      {"/Users/Shared/Presets/a.fxp", "Extra", std::nullopt},
      {"/Applications/X.VST3", std::nullopt, std::nullopt},
      {"/tmp/X.aaxplugin", "AAX", std::nullopt},
      {"/x/S.component", "Components", std::nullopt},
      {"/x/S.vst", "VST", std::nullopt},
      {"/x/S.clap", "CLAP", "CLAP"},
      {"/usr/lib/vst/S.so", std::nullopt, "VST"},
  };
  auto mac = platform::macos_layout("/", fs::path("/Users/me"));
  auto linux = platform::linux_layout("/", fs::path("/home/me"));
  for (const Case& c : cases) {
    EXPECT_EQ(detect_format_from_path(mac, c.path), c.mac) << c.path;
    EXPECT_EQ(detect_format_from_path(linux, c.path), c.linux) << c.path;
  }
  // The extra prefixes move with the system prefix: the same path is Extra below /r and has no
  // format outside it.
  auto prefixed = platform::macos_layout("/r", fs::path("/r/home"));
  EXPECT_EQ(detect_format_from_path(prefixed, "/r/Library/Application Support/Acme/x"), "Extra");
  EXPECT_EQ(detect_format_from_path(prefixed, "/Library/Application Support/Acme/x"), std::nullopt);
}

TEST(FormatDetection, StemsAndExtensions) {
  // Only the last suffix is cut off, so dots inside a bundle's name survive.
  EXPECT_EQ(inventory::file_stem_text("/a/A.B.vst3"), "A.B");
  // A leading dot starts a name, not an extension: the stem is the whole name, and extension_of
  // gives an empty text for the same path.
  EXPECT_EQ(inventory::file_stem_text("/a/.vst3"), ".vst3");
  // The trailing slash is ignored here, whereas in detect_format_from_path it keeps the suffix
  // from matching.
  EXPECT_EQ(inventory::file_stem_text("/a/Synth.vst3/"), "Synth");
  EXPECT_EQ(inventory::file_stem_text("/"), std::nullopt);
  // The byte 0xFF never occurs in UTF-8, so this name has no stem as text. display_text accepts
  // the same path and shows the byte as U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(inventory::file_stem_text("/a/\xff.vst3"), std::nullopt);
  EXPECT_EQ(inventory::extension_of("/a/A.B.vst3"), "vst3");
  EXPECT_EQ(inventory::extension_of("/a/.vst3"), "");
  EXPECT_EQ(inventory::display_text("/a/\xff.vst3"), "/a/\xEF\xBF\xBD.vst3");
}

TEST(FormatSiblings, ListsExistingEntriesInRowAndRootOrder) {
  test::TempDir dir;
  const fs::path root = dir.path();
  auto layout = platform::macos_layout(root, root / "home");
  auto make = [](const fs::path& p) { fs::create_directories(p); };
  const fs::path vst3 = root / "Library/Audio/Plug-Ins/VST3/Synth.vst3";
  make(vst3);
  make(root / "Library/Audio/Plug-Ins/Components/Synth.component");
  make(root / "home/Library/Audio/Plug-Ins/Components/Synth.component");
  make(root / "Library/Application Support/Avid/Audio/Plug-Ins/Synth.aaxplugin");
  make(root / "Library/Audio/Plug-Ins/CLAP");
  // The link's target does not exist, so this CLAP entry must not count as a sibling; the expected
  // list has no CLAP row.
  fs::create_symlink(root / "missing", root / "Library/Audio/Plug-Ins/CLAP/Synth.clap");
  make(root / "home/Library/Audio/Plug-Ins/VST");
  // A plain file where a bundle folder would be usual is still listed: the look-up asks whether
  // the entry exists, not what kind it is.
  test::write_file(root / "home/Library/Audio/Plug-Ins/VST/Synth.vst", "plain file");

  // Rows follow plugin_formats, and within Components the system root precedes the home one.
  const std::vector<PluginPath> expected = {
      {"VST3", vst3.string()},
      {"Components", (root / "Library/Audio/Plug-Ins/Components/Synth.component").string()},
      {"Components", (root / "home/Library/Audio/Plug-Ins/Components/Synth.component").string()},
      {"VST", (root / "home/Library/Audio/Plug-Ins/VST/Synth.vst").string()},
      {"AAX", (root / "Library/Application Support/Avid/Audio/Plug-Ins/Synth.aaxplugin").string()},
  };
  EXPECT_EQ(inventory::scanner::find_all_format_paths(layout, vst3), expected);

  // Without a home folder the two entries below home, at indexes 2 and 3, disappear and the rest
  // keep their order.
  auto homeless = platform::macos_layout(root, std::nullopt);
  auto found = inventory::scanner::find_all_format_paths(homeless, vst3);
  EXPECT_EQ(found, (std::vector<PluginPath>{expected[0], expected[1], expected[4]}));

  // A name that is not valid UTF-8 has no stem to search by, so even the path asked about is left
  // out.
  EXPECT_TRUE(inventory::scanner::find_all_format_paths(layout, root / "x/\xff.vst3").empty());
  // The path asked about is listed as VST3 without being looked for: this one was never created
  // and lies outside every root.
  EXPECT_EQ(inventory::scanner::find_all_format_paths(layout, root / "nowhere/Other.vst3"),
            (std::vector<PluginPath>{{"VST3", (root / "nowhere/Other.vst3").string()}}));

  // The tree made for macOS stays in place, yet none of it may appear: the Linux layout looks only
  // in its own folders, and finds the VST sibling by the extension so.
  auto linux = platform::linux_layout(root, root / "home");
  make(root / "home/.clap");
  test::write_file(root / "home/.clap/Synth.clap", "clap");
  make(root / "usr/lib/vst");
  test::write_file(root / "usr/lib/vst/Synth.so", "so");
  EXPECT_EQ(inventory::scanner::find_all_format_paths(linux, root / "home/.vst3/Synth.vst3"),
            (std::vector<PluginPath>{{"VST3", (root / "home/.vst3/Synth.vst3").string()},
                                     {"VST", (root / "usr/lib/vst/Synth.so").string()},
                                     {"CLAP", (root / "home/.clap/Synth.clap").string()}}));
}

}  // namespace

// The index lists each root once; its answers are those of the single look-up.
TEST(FormatSiblings, TheIndexAnswersAsTheSingleLookUp) {
  // One tree holds entries for both faces; each pass sees only those below its own layout's roots.
  for (const bool linux_face : {false, true}) {
    SCOPED_TRACE(linux_face);
    test::TempDir dir;
    const fs::path root = dir.path();
    auto layout = linux_face ? platform::linux_layout(root, root / "home") : platform::macos_layout(root, root / "home");
    auto make = [](const fs::path& p) { fs::create_directories(p); };
    const fs::path components = root / "Library/Audio/Plug-Ins/Components";
    make(components / "Synth.component");
    // No fixed list is expected below, since a file system that ignores case keeps just one of
    // these two.
    make(components / "synth.component");  // another entry, differing only in case
    make(root / "home/Library/Audio/Plug-Ins/VST/Caf\xC3\xA9.vst");  // a root holding a non-ASCII name
    test::write_file(root / "home/Library/Audio/Plug-Ins/VST/Synth.vst", "plain file");
    make(root / "Library/Audio/Plug-Ins/CLAP");
    // A folder listing returns this name although its target is missing, so the index has to check
    // more than the name to agree with the single look-up.
    fs::create_symlink(root / "missing", root / "Library/Audio/Plug-Ins/CLAP/Synth.clap");
    fs::create_symlink(components / "Synth.component", root / "Library/Audio/Plug-Ins/CLAP/Echo.clap");
    // This root cannot be listed as a folder; both look-ups must treat it as holding nothing
    // instead of failing.
    test::write_file(root / "Library/Application Support/Avid/Audio/Plug-Ins", "a file where a root should be");
    make(root / "usr/lib/vst");
    test::write_file(root / "usr/lib/vst/Synth.so", "so");
    make(root / "home/.clap/Echo.clap");

    // The tree has to be complete by now: roots are listed once, so an entry made later could be
    // missed.
    const inventory::scanner::SiblingIndex index(layout);
    // SYNTH differs in case from both entries made, Echo exists only as a link or a CLAP folder,
    // Other has no sibling, and the last name is not valid UTF-8.
    for (const char* bundle : {"Synth", "synth", "SYNTH", "Echo", "Caf\xC3\xA9", "Other", "\xff"}) {
      SCOPED_TRACE(bundle);
      const fs::path vst3 = root / "Library/Audio/Plug-Ins/VST3" / (std::string(bundle) + ".vst3");
      EXPECT_EQ(index.find_all_format_paths(vst3), inventory::scanner::find_all_format_paths(layout, vst3));
    }
    // Guards against two look-ups that agree because both find nothing: on either face Synth has
    // the path itself and at least one sibling.
    EXPECT_GT(index.find_all_format_paths(root / "x/Synth.vst3").size(), 1u);
  }
}
