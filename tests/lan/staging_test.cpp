/*
 * These tests cover the two halves of an administrator's plug-in install: planning it from a
 * staged tree, and running the planned line. The planning tests compare shell commands, undo
 * commands, destinations and the tar stream's entries with expected text, for macOS rules as well
 * as Linux ones, without running anything. The tests that do run the line use the Linux rules on a
 * temporary root and then read back what stands there. Planning also writes `install.tar` beside
 * the extract folder, and the commands name that file with its size and digest, so it has to stay
 * unchanged until the line has run. A fixture gives each test its own folders and both rule sets.
 */
#include "lan/staging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>

#include "lan/step_names.h"
#include "platform/digest.h"
#include "platform/linux/faces.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using lan::staging::shell_escape;
using testing::ElementsAre;

namespace {

// Parent folders are made on the way, so tests name deep paths directly. The default content is
// one byte, which is the size the stream listing of the macOS test expects.
void touch(const fs::path& file, const std::string& text = "x") { test::write_file(file, text); }

// The single-quoted words of a command line, unquoted.
std::vector<std::string> quoted_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  // `any` records that a word has begun, apart from its text, so that an empty pair of quotes
  // still counts as a word.
  bool inside = false, any = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (inside) {
      if (c == '\'') inside = false;
      else word += c;
    } else if (c == '\'') {
      // A quote opened right after a closed one goes on with the same word, since `word` is
      // cleared only when an unquoted character ends it.
      inside = any = true;
    } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == '\'') {
      word += '\'';
      ++i;
    } else if (any) {
      // The first other character outside quotes ends the word and is itself dropped, so options,
      // operators and redirections never reach the caller.
      words.push_back(word);
      word.clear();
      any = false;
    }
  }
  // A line that ends with a closing quote has no following character to end its last word.
  if (any) words.push_back(word);
  return words;
}

// Fails when a command names a path that is neither staged (the extract folder and the stream
// beside it) nor below the layout root (the other quoted words are digests and messages).
void expect_only_paths_below(const std::vector<std::string>& commands, const fs::path& root, const fs::path& extract) {
  for (const auto& command : commands)
    for (const auto& word : quoted_words(command)) {
      // The empty test comes first because `front()` on an empty string is undefined.
      if (word.empty() || word.front() != '/') continue;
      // Normalizing folds `..` away, so a path that starts below the root but climbs out of it is
      // judged by where it ends.
      fs::path p = fs::path(word).lexically_normal();
      // The comparison is by components, not by text: a sibling such as `root2` gives `../root2`
      // relative to `root` and is refused. The base itself gives `.` and is accepted.
      auto below = [&](const fs::path& base) {
        auto rel = p.lexically_relative(base);
        return !rel.empty() && *rel.begin() != "..";
      };
      EXPECT_TRUE(below(root) || below(extract) || p == extract.parent_path() / "install.tar") << word << " in " << command;
    }
}

// Each entry of an install stream: "NAME KIND+MODE UID:GID SIZE".
std::vector<std::string> stream_entries(const fs::path& file) {
  std::vector<std::string> out;
  // Only the tar format is enabled and no decompression filter, so the stream has to be a plain,
  // uncompressed tar to be listed here.
  struct archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  EXPECT_EQ(archive_read_open_filename(a, file.c_str(), 65536), ARCHIVE_OK) << archive_error_string(a);
  archive_entry* e = nullptr;
  // The loop ends at the first result other than ARCHIVE_OK, so a damaged stream gives a shorter
  // list, which the caller's exact comparison then catches. A one-byte file reads as
  // `0/Contents/Info.plist f644 0:0 1`.
  while (archive_read_next_header(a, &e) == ARCHIVE_OK)
    out.push_back(fmt::format("{} {}{:o} {}:{} {}", archive_entry_pathname(e), archive_entry_filetype(e) == AE_IFDIR ? 'd' : 'f',
                              archive_entry_perm(e), archive_entry_uid(e), archive_entry_gid(e), archive_entry_size(e)));
  archive_read_free(a);
  return out;
}

// Members are initialized in the order they are declared, and the paths and rule sets below are
// built from `dir_`, so it has to stay first. Neither the root nor the extract folder is created
// here; a test makes what it needs.
class StagingTest : public testing::Test {
 protected:
  test::TempDir dir_;
  fs::path root_ = dir_ / "root";
  // The extract folder sits one level further down so that `install.tar`, written into its parent,
  // gets a folder of its own and not the one that holds the root.
  fs::path extract_ = dir_ / "varnoth-x" / "staging";
  lan::staging::InstallRules mac_ = lan::staging::macos_rules(root_);
  lan::staging::InstallRules linux_ = lan::staging::linux_rules(root_);
  // The result is already quoted for the shell. To extend such a path, a test has to cut off the
  // closing quote, append and close it again.
  std::string r(const std::string& rel) const { return shell_escape((root_ / rel).string()); }
  std::string s(const std::string& rel) const { return shell_escape((extract_ / rel).string()); }
};

// Within single quotes the shell takes `$`, backticks, backslashes and newlines literally, so only
// the quote itself needs work: each becomes `'\''`. Two quotes therefore give the opening quote,
// that group twice and the closing quote, as in the last case. The empty string still gives a pair
// of quotes, or the argument would vanish.
TEST_F(StagingTest, ShellEscapeQuotesEveryCharacter) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "''"},
      {"Bob's Synth.vst3", "'Bob'\\''s Synth.vst3'"},
      {"$(touch C)`id`\"\n\\", "'$(touch C)`id`\"\n\\'"},
      {"''", "''\\'''\\'''"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_escape(c.in), c.out);
}

// A folder counts only if the rules know its name: `Waves` is listed by neither set, `AAX` and
// `Extra` by the macOS set alone. A plain file is passed over even when it bears a format's name.
TEST_F(StagingTest, ListsTheFormatFoldersEachFaceInstalls) {
  fs::create_directories(extract_ / "VST3");
  fs::create_directories(extract_ / "Waves");
  fs::create_directories(extract_ / "Extra");
  fs::create_directories(extract_ / "AAX");
  touch(extract_ / "notes.txt");
  touch(extract_ / "CLAP");  // a file, not a folder
  // Sorting keeps the check independent of the order in which the folder is read.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_THAT(sorted(*lan::staging::list_formats_in_staging(mac_, extract_)), ElementsAre("AAX", "Extra", "VST3"));
  EXPECT_THAT(*lan::staging::list_formats_in_staging(linux_, extract_), ElementsAre("VST3"));
  auto missing = lan::staging::list_formats_in_staging(mac_, dir_ / "none");
  ASSERT_FALSE(missing.ok());
  // `rfind` with position 0 is a prefix test; the rest of the message is left open.
  EXPECT_EQ(missing.error().rfind("read staging: ", 0), 0u);
}

// The parts are the components of a destination below the root. The table fixes three points: a
// shared folder needs something below it (`Library` or `Users/Shared` alone is refused), whole
// components are compared (`SharedData` is not `Shared`), and letter case does not get a name past
// the refusals (`launchagents`).
TEST_F(StagingTest, ExtraDestinationsStayInTheirScope) {
  struct Case {
    std::vector<std::string> parts;
    bool allowed;
  } cases[] = {
      {{"Library", "Application Support", "Vendor"}, true},
      {{"Library", "Audio", "Presets", "V"}, true},
      {{"Library"}, false},
      {{"Library", "LaunchDaemons", "x.plist"}, false},
      {{"Library", "launchagents", "x.plist"}, false},
      {{"Library", "PrivilegedHelperTools", "h"}, false},
      {{"Library", "StartupItems", "s"}, false},
      {{"Library", "Security", "s"}, false},
      {{"Library", "Extensions", "k.kext"}, false},
      {{"Library", "Preferences", "p.plist"}, false},
      {{"Library", "Keychains", "k"}, false},
      {{"Users", "Shared", "Vendor"}, true},
      {{"Users", "Shared"}, false},
      {{"Users", "SharedData", "x"}, false},
      {{"Users", "alice", "x"}, false},
      {{"etc", "x"}, false},
      {{"Applications", "Evil.app"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lan::staging::extra_destination_allowed(c.parts), c.allowed) << testing::PrintToString(c.parts);
}

TEST_F(StagingTest, MacosCommandsForStagedTrees) {
  touch(extract_ / "VST3/Vendor/Foo.vst3/Contents/Info.plist");
  // A vendor folder with no bundle in it adds no item, so the plan below still has exactly four.
  fs::create_directories(extract_ / "VST3/Empty");
  touch(extract_ / "AAX/Foo.aaxplugin/Contents/x");
  touch(extract_ / "Components/Bob's Synth.vst3/Contents/x");
  touch(extract_ / "VST/Foo.vst/Contents/x");
  touch(extract_ / "Extra/Library/Application Support/Vendor/Product/a.dat");
  touch(extract_ / "Extra/Library/Application Support/Vendor/Product/Presets/p1");
  touch(extract_ / "Extra/Users/Shared/Vendor/x");
  touch(extract_ / "Extra/Applications/Evil.app/Contents/x");
  touch(extract_ / "Extra/etc/x");
  touch(extract_ / "Extra/Library/LaunchDaemons/x.plist");

  // The order of the formats given here numbers the items: VST3 is 0, AAX 1, Components 2 and VST
  // 3. Those numbers return in the shell variables, in the stream's top folders and in the order
  // of the commands.
  auto plan = lan::staging::build_install_commands(mac_, extract_, {"VST3", "AAX", "Components", "VST"});
  ASSERT_TRUE(plan.ok()) << plan.error();
  const std::string vst3 = "Library/Audio/Plug-Ins/VST3/Vendor/Foo.vst3";
  const std::string aax = "Library/Application Support/Avid/Audio/Plug-Ins/Foo.aaxplugin";
  const std::string comp = "Library/Audio/Plug-Ins/Components/Bob's Synth.vst3";
  const std::string vst = "Library/Audio/Plug-Ins/VST/Foo.vst";
  // Unpacked from the checked stream beside the first destination, moved beside each
  // destination, swapped in by renames once every copy is complete.
  auto hidden = [&](const std::string& dest, const std::string& kind) {
    // For `Library/Audio/Plug-Ins/VST/Foo.vst` and `new` this gives
    // `Library/Audio/Plug-Ins/VST/.Foo.vst.varnoth-new`. The copy shares the destination's folder,
    // so the final move can be a plain rename within it.
    return r(dest.substr(0, dest.rfind('/') + 1) + "." + dest.substr(dest.rfind('/') + 1) + ".varnoth-" + kind);
  };
  auto fresh = [&](const std::string& dest) { return hidden(dest, "new"); };
  auto old = [&](const std::string& dest) { return hidden(dest, "old"); };
  const std::string work = hidden(vst3, "stream");
  // `work` ends with its closing quote, which is cut off before the rest is appended and then put
  // back.
  auto in_work = [&](const std::string& rel) { return work.substr(0, work.size() - 1) + "/" + rel + "'"; };
  // `-e` follows links and is false for one whose target is gone, so `-L` is needed as well to see
  // that something occupies the name.
  auto present = [&](const std::string& q) { return "{ [ -e " + q + " ] || [ -L " + q + " ]; }"; };
  // An update cut off between its renames (both hidden copies left) is put back first.
  auto stage = [&](const std::string& parent, const std::string& dest) {
    // The old copy is put back only if the destination is missing while both hidden copies exist.
    // In every other state the destination is left alone, and then both hidden names are cleared
    // so that the later moves find them free.
    return "mkdir -p " + r(parent) + " && if ! " + present(r(dest)) + " && " + present(old(dest)) + " && " +
           present(fresh(dest)) + "; then /bin/mv " + old(dest) + " " + r(dest) + "; fi && rm -rf " + fresh(dest) + " " +
           old(dest);
  };
  // Each flag is set only after its move has succeeded, which lets the undo commands tell how far
  // an item got. An item with nothing installed before leaves its `aside` flag false.
  auto swap = [&](const std::string& dest, int i) {
    const std::string n = std::to_string(i);
    return "if " + present(r(dest)) + "; then /bin/mv " + r(dest) + " " + old(dest) + " && varnoth_aside_" + n +
           "=true; fi && /bin/mv " + fresh(dest) + " " + r(dest) + " && varnoth_swapped_" + n + "=true";
  };
  // `|| true` keeps a file without the attribute from failing a line whose bundles are already in
  // place.
  auto quarantine = [&](const std::string& dest) {
    return std::vector<std::string>{
        "/usr/bin/xattr -d -r com.apple.quarantine " + r(dest) + " 2>/dev/null || true",
        "/usr/bin/find " + r(dest) + " -exec /usr/bin/xattr -d com.apple.quarantine {} \\; 2>/dev/null || true"};
  };
  const fs::path stream = extract_.parent_path() / "install.tar";
  const std::string copy = in_work("stream.tar");
  // Order matters here: flags, then a staging line for each item, then the single check and
  // unpack. Nothing installed is moved before the digest has matched, because the swaps come after
  // every copy has been placed.
  std::vector<std::string> expected = {
      "varnoth_aside_0=false varnoth_swapped_0=false varnoth_aside_1=false varnoth_swapped_1=false "
      "varnoth_aside_2=false varnoth_swapped_2=false varnoth_aside_3=false varnoth_swapped_3=false",
      stage("Library/Audio/Plug-Ins/VST3/Vendor", vst3),
      stage("Library/Application Support/Avid/Audio/Plug-Ins", aax),
      stage("Library/Audio/Plug-Ins/Components", comp),
      stage("Library/Audio/Plug-Ins/VST", vst),
      // The stream is read with the user's rights, compared with its digest as a whole and
      // only then unpacked.
      "rm -rf " + work + " && mkdir -m 700 " + work + " && varnoth_read " + shell_escape(stream.string()) + " " +
          std::to_string(fs::file_size(stream)) + " > " + copy + " && { [ \"$(/usr/bin/shasum -a 256 < " + copy +
          ")\" = '" + platform::sha256_hex(test::read_file(stream)) +
          "  -' ] || { echo 'the checked files changed before they were installed' >&2; false; }; } && varnoth_bounded "
          "/usr/bin/tar -x -m -p --same-owner --numeric-owner --no-mac-metadata -f " + copy + " -C " + work + " && rm -f " +
          copy,
  };
  int i = 0;
  // Item n leaves the work folder as `n` and takes its hidden name beside its destination, for
  // example `0` becomes `.Foo.vst3.varnoth-new`.
  for (const auto& d : {vst3, aax, comp, vst}) expected.push_back("/bin/mv " + in_work(std::to_string(i++)) + " " + fresh(d));
  expected.push_back("rm -rf " + work);
  i = 0;
  for (const auto& d : {vst3, aax, comp, vst}) expected.push_back(swap(d, i++));
  // The old copies go only after the last swap, since until then the undo commands need them.
  // Failing to delete one does not fail the install.
  for (const auto& d : {vst3, aax, comp, vst}) expected.push_back("rm -rf " + old(d) + " || true");
  for (const auto& d : {vst3, aax, comp, vst})
    for (const auto& q : quarantine(d)) expected.push_back(q);
  EXPECT_EQ(plan->commands, expected);
  std::vector<std::string> undo;
  // The undo runs backwards from the last item. `i` is 4 after the swap loop, so the first `--i`
  // pairs number 3 with the VST bundle, and number 0 ends up with VST3.
  for (const auto& d : {vst, comp, aax, vst3}) {
    const std::string n = std::to_string(--i);
    // There are three states for an item. If swapped, the new bundle goes back to its hidden name
    // and then the old one, if there was one, returns. If only moved aside, the old one returns.
    // If neither, nothing is moved. The `:-false` default covers a line that stopped before the
    // flags were set.
    undo.push_back("if ${varnoth_swapped_" + n + ":-false}; then /bin/mv " + r(d) + " " + fresh(d) +
                   " && if ${varnoth_aside_" + n + ":-false}; then /bin/mv " + old(d) + " " + r(d) +
                   "; fi; elif ${varnoth_aside_" + n + ":-false}; then /bin/mv " + old(d) + " " + r(d) + "; fi");
  }
  // The new copies are deleted only now, because the moves above may just have put them back under
  // these names.
  for (const auto& d : {vst3, aax, comp, vst}) undo.push_back("rm -rf " + fresh(d));
  undo.push_back("rm -rf " + work);
  EXPECT_EQ(plan->undo, undo);
  EXPECT_THAT(plan->install_paths, ElementsAre((root_ / vst3).string(), (root_ / aax).string(),
                                               (root_ / comp).string(), (root_ / vst).string()));
  // The stream holds each item below its place in the list, owned by root, nothing else.
  EXPECT_THAT(stream_entries(stream),
              ElementsAre("0/ d755 0:0 0", "0/Contents/ d755 0:0 0", "0/Contents/Info.plist f644 0:0 1", "1/ d755 0:0 0",
                          "1/Contents/ d755 0:0 0", "1/Contents/x f644 0:0 1", "2/ d755 0:0 0", "2/Contents/ d755 0:0 0",
                          "2/Contents/x f644 0:0 1", "3/ d755 0:0 0", "3/Contents/ d755 0:0 0", "3/Contents/x f644 0:0 1"));
  // Command 0 sets the flags, so command 3 stages item 2, the one with a quote in its name: the
  // hidden name has to be escaped too.
  EXPECT_NE(plan->commands[3].find("/.Bob'\\''s Synth.vst3.varnoth-new'"), std::string::npos);

  auto extras = lan::staging::build_install_commands(mac_, extract_, {"Extra"});
  ASSERT_TRUE(extras.ok()) << extras.error();
  std::vector<std::string> paths = extras->install_paths;
  // Byte order puts `Presets` before `a.dat`, as capitals sort first.
  std::sort(paths.begin(), paths.end());
  EXPECT_THAT(paths, ElementsAre((root_ / "Library/Application Support/Vendor/Product/Presets").string(),
                                 (root_ / "Library/Application Support/Vendor/Product/a.dat").string(),
                                 (root_ / "Users/Shared/Vendor").string()));
  // The refused destinations are dropped without an error: the plan succeeds with the three
  // allowed ones, although `etc`, `Applications` and `LaunchDaemons` were staged as well.
  for (const auto& command : extras->commands) EXPECT_EQ(command.find("LaunchDaemons"), std::string::npos);
  // Merged into its folder from the checked copy.
  EXPECT_THAT(extras->commands, testing::Contains(testing::MatchesRegex("varnoth_bounded /bin/cp -X -R '.*\\.varnoth-stream/[0-9]/\\.' " +
                                                                        r("Users/Shared/Vendor"))));
  expect_only_paths_below(plan->commands, root_, extract_);
  expect_only_paths_below(extras->commands, root_, extract_);
}

// The loose file costs the nested `V/a` its install too: nothing of this tree is planned. The
// result is still a success with empty lists, not an error.
TEST_F(StagingTest, MacosLeavesOutAFileRightInLibrary) {
  touch(extract_ / "Extra/Library/evil.plist");
  touch(extract_ / "Extra/Library/Application Support/V/a");
  auto plan = lan::staging::build_install_commands(mac_, extract_, {"Extra"});
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(plan->install_paths.empty());  // the bare Library folder is never merged
  EXPECT_TRUE(plan->commands.empty());
}

TEST_F(StagingTest, LinuxCommandsForStagedTrees) {
  touch(extract_ / "VST3/Vendor/Foo.vst3/Contents/x86_64-linux/Foo.so");
  touch(extract_ / "CLAP/Foo.clap");
  // This file is no plug-in and must not become an item; the command count below would change if
  // it did.
  touch(extract_ / "CLAP/readme.txt");
  touch(extract_ / "VST/Vendor/foo.so");
  auto plan = lan::staging::build_install_commands(linux_, extract_, {"VST3", "CLAP", "VST"});
  ASSERT_TRUE(plan.ok()) << plan.error();
  auto stage = [&](const std::string& parent, const std::string& name) {
    const std::string dest = r(parent + "/" + name);
    const std::string fresh = r(parent + "/." + name + ".varnoth-new"), old = r(parent + "/." + name + ".varnoth-old");
    auto present = [](const std::string& q) { return "{ [ -e " + q + " ] || [ -L " + q + " ]; }"; };
    // `-T` makes `mv` treat the destination as the name itself, never as a folder to move into,
    // and `--` ends the options.
    return "mkdir -p -- " + r(parent) + " && if ! " + present(dest) + " && " + present(old) + " && " + present(fresh) +
           "; then mv -T -- " + old + " " + dest + "; fi && rm -rf -- " + fresh + " " + old;
  };
  // Three items give one flags line, three staging lines, one unpack, three placements, one
  // removal of the work folder, three swaps and three removals of old copies: 15. There are no
  // quarantine commands here. The assertion also guards the fixed indexes used below.
  ASSERT_EQ(plan->commands.size(), 15u);
  EXPECT_EQ(plan->commands[1], stage("usr/local/lib/vst3/Vendor", "Foo.vst3"));
  EXPECT_EQ(plan->commands[2], stage("usr/local/lib/clap", "Foo.clap"));
  EXPECT_EQ(plan->commands[3], stage("usr/local/lib/vst/Vendor", "foo.so"));
  const std::string work = r("usr/local/lib/vst3/Vendor/.Foo.vst3.varnoth-stream");
  const std::string copy = work.substr(0, work.size() - 1) + "/stream.tar'";
  EXPECT_EQ(plan->commands[4].rfind("rm -rf -- " + work + " && mkdir -m 700 " + work + " && varnoth_read " +
                                        shell_escape((extract_.parent_path() / "install.tar").string()) + " ",
                                    0),
            0u)
      << plan->commands[4];
  // Only the start and the end of this command are compared; the size and digest between them are
  // spelled out in the macOS test.
  EXPECT_THAT(plan->commands[4], testing::EndsWith(" && varnoth_bounded tar -x -m -p --same-owner --numeric-owner -f " + copy + " -C " +
                                                   work + " && rm -f " + copy));
  // Placements begin at index 5, so 6 is item 1, the CLAP file. Swaps begin at 9, so 10 is the
  // same item again.
  EXPECT_EQ(plan->commands[6], "mv -T -- " + work.substr(0, work.size() - 1) + "/1' " + r("usr/local/lib/clap/.Foo.clap.varnoth-new"));
  const std::string dest = r("usr/local/lib/clap/Foo.clap");
  EXPECT_EQ(plan->commands[10], "if { [ -e " + dest + " ] || [ -L " + dest + " ]; }; then mv -T -- " + dest + " " +
                                   r("usr/local/lib/clap/.Foo.clap.varnoth-old") +
                                   " && varnoth_aside_1=true; fi && mv -T -- " +
                                   r("usr/local/lib/clap/.Foo.clap.varnoth-new") + " " + dest +
                                   " && varnoth_swapped_1=true");
  EXPECT_THAT(plan->install_paths, ElementsAre((root_ / "usr/local/lib/vst3/Vendor/Foo.vst3").string(),
                                               (root_ / "usr/local/lib/clap/Foo.clap").string(),
                                               (root_ / "usr/local/lib/vst/Vendor/foo.so").string()));
  expect_only_paths_below(plan->commands, root_, extract_);
}

// A plan without items has no commands at all, not even the flags line, so a caller can tell from
// the empty list that there is nothing to run.
TEST_F(StagingTest, EmptyFormatFoldersGiveNoCommands) {
  fs::create_directories(extract_ / "VST3/Vendor");
  auto plan = lan::staging::build_install_commands(linux_, extract_, {"VST3"});
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(plan->commands.empty());
  EXPECT_TRUE(plan->install_paths.empty());
}

// One link fails the whole plan instead of being skipped, and the error names the link itself, not
// its target.
TEST_F(StagingTest, RefusesALinkPlacedInTheStagedTree) {
  touch(extract_ / "VST3/Foo.vst3/Contents/x");
  fs::create_symlink("/etc/passwd", extract_ / "VST3/Foo.vst3/Contents/passwd");
  auto plan = lan::staging::build_install_commands(linux_, extract_, {"VST3"});
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error(), "staged entry is neither a file nor a folder: " +
                              (extract_ / "VST3/Foo.vst3/Contents/passwd").string());
}

// The stream reads each staged file through the checked inode, its checked size and not a
// byte more, without waiting: whatever stands in a file's place after the checks fails the
// stream at once, and an unchanged tree gives the same stream again.
TEST_F(StagingTest, TheStreamReadsOnlyWhatWasChecked) {
  // A null `swap` marks the one case in which the tree stays unchanged and the second stream has
  // to succeed.
  struct Case {
    const char* title;
    std::function<void(const fs::path& file)> swap;
  };
  // Several cases defeat a simpler check: the other content is 16 bytes like the original, so its
  // size shows nothing, and the copy and the link carry the same bytes, so their content shows
  // nothing.
  const std::vector<Case> cases = {
      {"nothing", nullptr},
      {"grown by a byte", [](const fs::path& f) { test::write_file(f, test::read_file(f) + "!"); }},
      {"shrunk", [](const fs::path& f) { fs::resize_file(f, 3); }},
      {"other content of the same size", [](const fs::path& f) { test::write_file(f, "the chocked code"); }},
      {"replaced by a copy", [](const fs::path& f) {
         test::write_file(f.string() + ".copy", test::read_file(f));
         fs::rename(f.string() + ".copy", f);
       }},
      {"a link to the same content", [&](const fs::path& f) {
         test::write_file(dir_ / "same", test::read_file(f));
         fs::remove(f);
         fs::create_symlink(dir_ / "same", f);
       }},
      // Held open by this process for writing, so that a blocking open or read would wait.
      {"a FIFO with a writer", [](const fs::path& f) {
         fs::remove(f);
         ::mkfifo(f.c_str(), 0600);
         ::open(f.c_str(), O_RDWR | O_CLOEXEC);
       }},
  };
  const fs::path code = extract_ / "VST3/Foo.vst3/Contents/x86_64-linux/Foo.so";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Each case starts from a fresh tree, because the one before may have left a link or a FIFO in
    // the file's place.
    fs::remove_all(extract_);
    touch(extract_ / "VST3/Foo.vst3/Contents/Info.plist");
    touch(code, "the checked code");
    // The items are collected once and used for both streams, so the second write compares the
    // changed file with what was seen here.
    auto items = lan::staging::collect_install_items(linux_, extract_, {"VST3"});
    ASSERT_TRUE(items.ok()) << items.error();
    // The first write has to succeed, which shows that a later failure comes from the swap and not
    // from the tree.
    auto first = lan::staging::write_install_stream(*items, dir_ / "first.tar");
    ASSERT_TRUE(first.ok()) << first.error();
    if (c.swap) c.swap(code);
    auto again = lan::staging::write_install_stream(*items, dir_ / "again.tar");
    if (!c.swap) {
      ASSERT_TRUE(again.ok()) << again.error();
      // Equal digests also mean that the stream carries nothing that differs from one write to the
      // next.
      EXPECT_EQ(again->sha256, first->sha256);
      EXPECT_EQ(again->size, fs::file_size(dir_ / "again.tar"));
      continue;
    }
    ASSERT_FALSE(again.ok());
    // `Info.plist` was not touched, so the error has to name the changed file and not just the
    // first one read.
    EXPECT_EQ(again.error(), "the staged files changed while they were checked: " + code.string());
  }
}

// The Linux line really runs, as root without a prompt, into the temporary root.
TEST_F(StagingTest, LinuxLineInstallsHostileNamesExactlyWhereExpected) {
  // This file appears only if the shell runs a `touch` held in one of the names; its absence at
  // the end shows that the names stayed plain text.
  const fs::path canary = dir_ / "C";
  // The canary's path contains slashes, so those names become nested folders, with the bundle
  // `C).vst3` at the bottom, much like a bundle in a vendor folder. The others cover quotes, a
  // newline, a leading dash, a precomposed and a combining umlaut, and bytes that are not valid
  // UTF-8.
  const std::vector<std::string> names = {"it's.vst3", "say \"hi\".vst3", "$(touch " + canary.string() + ").vst3",
                                          "`touch " + canary.string() + "`.vst3", "new\nline.vst3", "-dash.vst3",
                                          "Größe.vst3", "Gro\xcc\x88sse.vst3", "プ\xff\xfe.vst3"};
  // Each bundle holds its own name as content, so a bundle that landed under another's name would
  // be noticed.
  for (const auto& name : names) touch(extract_ / "VST3" / name / "Contents/x86_64-linux/p.so", name);
  touch(extract_ / ("CLAP/$(touch " + canary.string() + ").clap"), "clap");
  auto plan = lan::staging::build_install_commands(linux_, extract_, {"VST3", "CLAP"});
  ASSERT_TRUE(plan.ok()) << plan.error();
  // Nested or not, each name must count as one item; the one added is the CLAP file.
  ASSERT_EQ(plan->install_paths.size(), names.size() + 1);
  platform::Tools tools;
  auto admin = platform::linux_os::make_admin_step(true);
  auto run = lan::staging::run_admin_install(*admin, tools, *plan, dir_ / "install.sh");
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->status, 0) << run->error_output;
  for (const auto& name : names)
    EXPECT_EQ(test::read_file(root_ / "usr/local/lib/vst3" / name / "Contents/x86_64-linux/p.so"), name);
  EXPECT_EQ(test::read_file(root_ / ("usr/local/lib/clap/$(touch " + canary.string() + ").clap")), "clap");
  EXPECT_FALSE(fs::exists(canary));

  // Installing again replaces the bundle whole.
  touch(root_ / "usr/local/lib/vst3/it's.vst3/stale");
  // The same plan runs a second time, so its stream must still be there and match its digest after
  // the first run.
  ASSERT_EQ(lan::staging::run_admin_install(*admin, tools, *plan, dir_ / "install.sh")->status, 0);
  EXPECT_FALSE(fs::exists(root_ / "usr/local/lib/vst3/it's.vst3/stale"));
  for (const auto& entry : fs::directory_iterator(root_ / "usr/local/lib/vst3"))
    EXPECT_EQ(entry.path().filename().string().find("varnoth-"), std::string::npos) << entry.path();
}

// The step's own names beside a destination fit within 255 bytes whatever the destination's
// name, stay the same from one step to the next (a cut-off step's copies are found again), and
// are the step's alone.
TEST_F(StagingTest, TheStepsOwnNamesFitBesideEveryName) {
  const fs::path folder = root_ / "usr/local/lib/vst3";
  std::map<std::string, std::string> seen;  // each name given, and whose it is
  // A dot before the name and `.varnoth-stream` after it add 16 bytes, so 239 is the longest name
  // that fits in 255 that way and 240 the first that does not. For `new` and `old` 13 bytes are
  // added, so 243 is the first too long.
  for (std::size_t length : {8u, 239u, 240u, 243u, 255u}) {
    // Two names of equal length show that a shortened name still depends on the destination it
    // belongs to.
    for (char letter : {'a', 'b'}) {
      const std::string name = std::string(length - 5, letter) + ".vst3";
      for (const char* kind : {"new", "old", "stream"}) {
        SCOPED_TRACE(fmt::format("{} bytes, {}", length, kind));
        const fs::path own = lan::step_names::beside(folder / name, kind);
        EXPECT_EQ(own.parent_path(), folder);
        EXPECT_EQ(own, lan::step_names::beside(folder / name, kind));
        EXPECT_LE(own.filename().string().size(), 255u);
        EXPECT_TRUE(lan::step_names::is_step_name(own.filename().string()));
        EXPECT_FALSE(lan::step_names::is_step_name(name));
        // `emplace` reports false for a key already present, so any two of the 30 combinations
        // sharing a name fail here.
        EXPECT_TRUE(seen.emplace(own.filename().string(), name + kind).second) << own;
      }
    }
  }
  EXPECT_EQ(lan::step_names::beside(folder / "Foo.vst3", "old"), folder / ".Foo.vst3.varnoth-old");
}

// Every path below `root`, relative, with a file's content ("/" for a folder).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Folders are recorded too, so an empty one left behind makes two snapshots differ.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out[fs::relative(it->path(), root).string()] = it->is_directory() ? "/" : test::read_file(it->path());
  return out;
}

// The Linux line run for real, its `tar` and `mv` made to fail at each step: whatever fails,
// every installed bundle is as it was and no temporary copy is left.
TEST_F(StagingTest, AFailedUpdateLeavesEveryInstalledBundleAsItWas) {
  struct Case {
    const char* title;
    const char* tar;  // the stand-ins' bodies, before they run the real tool
    const char* mv;
    bool ok;
  };
  // The Linux commands call `mv -T -- SOURCE DEST`, so `$3` is the source and `$4` the
  // destination. Each pattern matches a single forward move. The undo moves have these names on
  // the other side, so they reach the real tool and can restore the bundles.
  const std::vector<Case> cases = {
      {"the unpacking of the checked copy fails", "echo 'tar: no room' >&2; exit 1", "", false},
      // As tar does on a full volume: a line for each file, then on to the next.
      {"the unpacking goes on past its failures",
       "i=0; while [ $i -lt 5000 ]; do echo \"tar: 0/$i: Cannot open: No space left on device\" >&2; i=$((i+1)); done; "
       ": > \"$(dirname \"$0\")/went-on\"; exit 2",
       "", false},
      {"placing the second copy fails", "", R"(case "$3" in *.varnoth-stream/1) exit 1;; esac)", false},
      {"the first swap fails", "", R"(case "$3" in *.Foo.vst3.varnoth-new) exit 1;; esac)", false},
      {"the second swap fails", "", R"(case "$3" in *.Foo.clap.varnoth-new) exit 1;; esac)", false},
      {"moving the old bundle aside fails", "", R"(case "$4" in *.Foo.clap.varnoth-old) exit 1;; esac)", false},
      {"nothing fails", "", "", true},
  };
  touch(extract_ / "VST3/Foo.vst3/Contents/x86_64-linux/Foo.so", "new");
  touch(extract_ / "CLAP/Foo.clap", "new clap");
  // One plan serves all cases. It is built before anything is installed, so its commands have to
  // find out at run time whether a destination exists.
  auto plan = lan::staging::build_install_commands(linux_, extract_, {"VST3", "CLAP"});
  ASSERT_TRUE(plan.ok()) << plan.error();
  const char* path = std::getenv("PATH");
  // The value is copied because the pointer from `getenv` may no longer hold once PATH is changed.
  const std::string saved = path ? path : "/usr/bin:/bin";
  const fs::path bin = dir_ / "bin";
  platform::Tools tools;
  auto admin = platform::linux_os::make_admin_step(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // The root is rebuilt with the old bundles for each case. `old-only` exists in the old bundle
    // alone and tells a replaced bundle from a merged one.
    fs::remove_all(root_);
    touch(root_ / "usr/local/lib/vst3/Foo.vst3/Contents/x86_64-linux/Foo.so", "old");
    touch(root_ / "usr/local/lib/vst3/Foo.vst3/Contents/Resources/old-only", "old");
    touch(root_ / "usr/local/lib/clap/Foo.clap", "old clap");
    const auto before = snapshot(root_);
    test::write_script(bin / "tar", std::string(c.tar) + "\nexec /usr/bin/tar \"$@\"\n");
    test::write_script(bin / "mv", std::string(c.mv) + "\nexec /bin/mv \"$@\"\n");
    // The lambda keeps the changed PATH to the run itself. It takes effect because the Linux
    // commands call `tar` and `mv` by bare name.
    auto run = [&] {
      test::ScopedEnv stand_ins("PATH", bin.string() + ":" + saved);
      return lan::staging::run_admin_install(*admin, tools, *plan, dir_ / "install.sh");
    }();
    ASSERT_TRUE(run.ok()) << run.error();
    const auto after = snapshot(root_);
    if (!c.ok) {
      EXPECT_EQ(run->status, 1) << run->error_output;
      // The cases reach different undo branches: a failed first swap leaves item 0 only moved
      // aside, a failed second swap leaves item 0 swapped and item 1 aside, and a failed move
      // aside leaves item 1 untouched with item 0 to be taken back.
      EXPECT_EQ(after, before);
      // The failing `tar` can print 5000 lines, yet at most three may reach the user.
      EXPECT_LE(std::count(run->error_output.begin(), run->error_output.end(), '\n'), 3) << run->error_output;
      EXPECT_FALSE(fs::exists(bin / "went-on")) << "the unpack went on past its first failures";
      continue;
    }
    EXPECT_EQ(run->status, 0) << run->error_output;
    EXPECT_EQ(after.at("usr/local/lib/vst3/Foo.vst3/Contents/x86_64-linux/Foo.so"), "new");
    // The bundle was swapped as a whole, so a file that only the old one had must be gone.
    EXPECT_EQ(after.count("usr/local/lib/vst3/Foo.vst3/Contents/Resources/old-only"), 0u);
    EXPECT_EQ(after.at("usr/local/lib/clap/Foo.clap"), "new clap");
    for (const auto& [p, content] : after) EXPECT_EQ(p.find("varnoth-"), std::string::npos) << p;
  }
}

}  // namespace
