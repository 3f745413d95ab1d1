/*
 * Runs the plugin-path store against a plugin_paths.json in a test folder and judges it by the
 * file text or by the record read back. A scan result takes the longest path: the store reads the
 * file, takes out the removed identifiers, puts in the new lists and the checked identifiers, and
 * writes the whole record again. The remaining tests look at what such a write leaves for loading,
 * for the lookup command and for removal. Two rules guard the file: a turn passed to a load must
 * come from this store, and a record that cannot be written leaves the old text in place.
 */
#include "core/plugin_paths.h"

#include <gtest/gtest.h>

#include "core/command.h"
#include "store_app.h"

namespace {

using core::PluginPath;
using core::PluginPaths;
namespace pp = core::plugin_paths;

std::string file_text(const test::StoreApp& s) { return test::read_file(s.file("plugin_paths.json")); }

// Removal comes before the additions, so an identifier in both keeps only what is new. In
// "others_untouched", removing b takes it from the paths and from [b,c]; adding d then gives the
// paths a and d and the checked set [c,d].
TEST(PluginPaths, ApplyScanResultMergesIntoTheFileAsItIsNow) {
  struct Case {
    const char* label;
    const char* before;  // file contents, "" for no file
    // A list given here replaces the recorded one whole: the places /1, /2 and /3 of "a" become
    // the single /4.
    pp::PathLists new_lists;
    std::vector<std::string> removed;
    std::set<std::string> checked;
    const char* after;  // the record on disk afterwards, compact
  } cases[] = {
      {"removed_and_given_a_new_list", R"({"paths":{"a":[["VST3","/old"]]},"pkg_checked":["a"]})",
       {{"a", {{"CLAP", "/new"}}}}, {"a"}, {},
       R"({"paths":{"a":[{"format":"CLAP","path":"/new"}]},"pkg_checked":[]})"},
      {"removed_never_recorded", R"({"paths":{"a":[["VST3","/a"]]},"pkg_checked":["a"]})", {}, {"zz"}, {},
       R"({"paths":{"a":[{"format":"VST3","path":"/a"}]},"pkg_checked":["a"]})"},
      {"removed_and_newly_checked", R"({"paths":{"a":[]},"pkg_checked":["a"]})", {}, {"a"}, {"a"},
       R"({"paths":{},"pkg_checked":["a"]})"},
      {"three_places_replaced_by_one",
       R"({"paths":{"a":[["VST3","/1"],["CLAP","/2"],["Extra","/3"]]}})", {{"a", {{"VST", "/4"}}}}, {}, {},
       R"({"paths":{"a":[{"format":"VST","path":"/4"}]},"pkg_checked":[]})"},
      {"others_untouched", R"({"paths":{"a":[["VST3","/a"]],"b":[]},"pkg_checked":["b","c"]})",
       {{"d", {{"Waves", "/d"}, {"Extra", "/e"}}}}, {"b"}, {"d"},
       R"({"paths":{"a":[{"format":"VST3","path":"/a"}],"d":[{"format":"Waves","path":"/d"},{"format":"Extra","path":"/e"}]},"pkg_checked":["c","d"]})"},
      {"damaged_file_starts_empty", R"({"paths":{"a":[["VST3","/a"]]},"pkg_checked":null})",
       {{"n", {{"VST3", "/n"}}}}, {}, {"n"}, R"({"paths":{"n":[{"format":"VST3","path":"/n"}]},"pkg_checked":["n"]})"},
      {"paths_missing_starts_empty", R"({"pkg_checked":["a"]})", {}, {}, {"n"}, R"({"paths":{},"pkg_checked":["n"]})"},
      {"no_file", "", {}, {}, {}, R"({"paths":{},"pkg_checked":[]})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::StoreApp s;
    // An empty `before` writes nothing, so that case meets a folder without the file rather than
    // an empty file.
    if (*c.before) test::write_file(s.file("plugin_paths.json"), c.before);
    ASSERT_TRUE(pp::apply_scan_result(s.app(), c.new_lists, c.removed, c.checked).ok());
    // Parsing and compacting takes the layout out of the comparison, while the order of the
    // members still counts.
    EXPECT_EQ(core::to_compact(*core::parse_json(file_text(s))), c.after);
  }
}

TEST(PluginPaths, FileIsPrettyCompleteAndDropsUnknownKeys) {
  test::StoreApp s;
  test::write_file(s.file("plugin_paths.json"),
                   R"({"paths":{"b":[{"format":"VST3","path":"/x","size":3}]},"pkg_checked":["b","b"],"version":2})");
  PluginPaths record = pp::load(s.app());
  // The examined identifiers form a set, so the two "b" entries of the file count once.
  EXPECT_EQ(record.pkg_checked.size(), 1u);
  ASSERT_TRUE(pp::save(s.app(), record).ok());
  EXPECT_EQ(file_text(s),
            "{\n  \"paths\": {\n    \"b\": [\n      {\n        \"format\": \"VST3\",\n        \"path\": \"/x\"\n"
            "      }\n    ]\n  },\n  \"pkg_checked\": [\n    \"b\"\n  ]\n}");
}

TEST(PluginPaths, GetPluginPathsAnswersTheRecordedListInOrder) {
  test::StoreApp s;
  core::CommandTable table;
  table.add("get_plugin_paths", core::Runs::Async, pp::get_plugin_paths, {"bundleIdentifier"});
  auto call = [&](const char* args) { return table.find("get_plugin_paths")->call(s.app(), *core::parse_json(args)); };

  EXPECT_EQ(call(R"({"bundleIdentifier":"com.a"})").value(), "[]") << "no file";
  // Neither the formats nor the paths are in sorted order here, so an answer that sorted them
  // would show.
  ASSERT_TRUE(pp::apply_scan_result(s.app(), {{"com.a", {{"VST3", "/z"}, {"CLAP", "/a"}, {"Extra", "/m"}}}}, {}, {})
                  .ok());
  EXPECT_EQ(call(R"({"bundleIdentifier":"com.a"})").value(),
            R"([{"format":"VST3","path":"/z"},{"format":"CLAP","path":"/a"},{"format":"Extra","path":"/m"}])");
  // Identifiers match by exact case, and an unknown one gives an empty list; an argument of the
  // wrong type is an error instead.
  EXPECT_EQ(call(R"({"bundleIdentifier":"COM.A"})").value(), "[]");
  EXPECT_FALSE(call(R"({"bundleIdentifier":3})").ok());
}

// Unlike the removals of a scan result, this one leaves `pkg_checked` alone: "a" loses its paths
// and still counts as examined. An identifier that was never recorded does not make the call fail.
TEST(PluginPaths, RemovePathsKeepsTheExaminedSet) {
  test::StoreApp s;
  ASSERT_TRUE(pp::apply_scan_result(s.app(), {{"a", {{"VST3", "/a"}}}, {"b", {{"VST3", "/b"}}}}, {}, {"a", "b"}).ok());
  ASSERT_TRUE(pp::remove_paths(s.app(), {"a", "never"}).ok());
  PluginPaths record = pp::load(s.app());
  EXPECT_EQ(record.paths.count("a"), 0u);
  EXPECT_EQ(record.paths.count("b"), 1u);
  EXPECT_EQ(record.pkg_checked, (std::set<std::string>{"a", "b"}));
}

TEST(PluginPaths, AHeldTurnMustBeThisStoresTurn) {
  test::StoreApp s;
  // Declared before the turn built on it, so the mutex is destroyed after that turn.
  std::mutex other;
  core::store::Turn foreign(other);
  EXPECT_THROW((void)pp::load(s.app(), foreign), std::logic_error);
  auto turn = pp::take_turn();
  EXPECT_TRUE(pp::load(s.app(), turn).ok());
}

}  // namespace

namespace {

TEST(PluginPaths, ARecordTheWriterRefusesLeavesTheFile) {
  test::StoreApp s;
  ASSERT_TRUE(pp::apply_scan_result(s.app(), {{"a", {{"VST3", "/a"}}}}, {}, {}).ok());
  const std::string before = test::read_file(s.file("plugin_paths.json"));
  // The byte FF occurs in no valid UTF-8 text. The refusal comes back as an error in the result,
  // not as an exception, and nothing of the merged record reaches the file.
  auto saved = pp::apply_scan_result(s.app(), {{"b", {{"VST3", "/b\xFF"}}}}, {}, {});
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find("invalid UTF-8 byte"), std::string::npos) << saved.error();
  EXPECT_EQ(test::read_file(s.file("plugin_paths.json")), before);
}

}  // namespace
