// What each store's load, and each load-change-save, makes of a file that is missing,
// unreadable or damaged, and of an application data folder that cannot be reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/auth_store.h"
#include "core/cache.h"
#include "core/plugin_paths.h"
#include "core/scan_state.h"
#include "store_app.h"

namespace {

namespace fs = std::filesystem;

// Every store is put through all five, which makes 20 tests for the four stores.
enum class Situation { NoFolder, Missing, FolderInItsPlace, NotUtf8, Unparsable };

const char* label(Situation s) {
  switch (s) {
    case Situation::NoFolder: return "no_folder";
    case Situation::Missing: return "missing";
    case Situation::FolderInItsPlace: return "folder_in_its_place";
    case Situation::NotUtf8: return "not_utf8";
    case Situation::Unparsable: return "unparsable";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so a compiler can
  // warn about an enumerator without a case.
  return "?";
}

// The bytes FF and FE never occur in UTF-8, so the text is refused as text, before its JSON form
// matters.
const char* const kNotUtf8 = "{\"paths\": \"\xFF\xFE\"}";
const char* const kIsADirectory = "Is a directory (os error 21)";
const char* const kInvalidUtf8 = "stream did not contain valid UTF-8";

void arrange(test::StoreApp& s, const std::string& file_name, Situation situation) {
  // Taken before the switch, because s.file() needs the data folder path that NoFolder removes.
  const fs::path file = s.file(file_name);
  switch (situation) {
    case Situation::NoFolder: s.lose_data_folder(); break;
    // Only the folder is made. StoreApp does not create it, so the file is what is missing here.
    case Situation::Missing: fs::create_directories(s.data()); break;
    case Situation::FolderInItsPlace: fs::create_directories(file); break;
    case Situation::NotUtf8: test::write_file(file, kNotUtf8); break;
    // The object is complete by itself; the word after it is what breaks the text for every store.
    case Situation::Unparsable: test::write_file(file, "{\"entries\": {} } trailing"); break;
  }
}

std::string outcome(const core::Status& s) { return s.ok() ? "ok" : "error: " + s.error(); }

struct Store {
  const char* file_name;
  // The load's answer, described: "empty", "none", "error: <text>".
  std::function<std::string(const core::App&)> load;
  // A load-change-save sequence of the store; empty when the store has none.
  std::function<core::Status(const core::App&)> change;
};

// This load hands back a plain record with no error to inspect, so a failed read can only show as
// the default record, "empty". With a null change, the test ends after the load.
const Store kAuth{"auth.json",
                  [](const core::App& app) {
                    return core::auth_store::load(app) == core::AuthState{} ? "empty" : "something";
                  },
                  nullptr};
const Store kScanState{"scan_state.json",
                       [](const core::App& app) {
                         return core::scan_state::load(app).entries.empty() ? "empty" : "something";
                       },
                       [](const core::App& app) {
                         return core::scan_state::set_entry(app, "/b.vst3", core::ScanStateEntry{7, {}});
                       }};
// The one store here whose load tells three outcomes apart: an error, no cache, and a cache. The
// lambda names its return type because its branches yield both std::string and string literals.
const Store kCache{"cache.json",
                   [](const core::App& app) -> std::string {
                     auto r = core::cache::load(app, "p1");
                     if (!r) return "error: " + r.error();
                     return r->has_value() ? "something" : "none";
                   },
                   nullptr};
const Store kPaths{"plugin_paths.json",
                   [](const core::App& app) {
                     return core::plugin_paths::load(app) == core::PluginPaths{} ? "empty" : "something";
                   },
                   [](const core::App& app) {
                     // Registers one path for "id" and marks it as checked, so a successful change
                     // leaves a record that differs from the default.
                     return core::plugin_paths::apply_scan_result(app, {{"id", {{"VST3", "/p"}}}}, {}, {"id"});
                   }};

struct Case {
  const char* store_label;
  const Store* store;
  Situation situation;
  const char* load;    // the load's answer
  const char* change;  // the load-change-save's outcome ("" when the store has none)
};

class StoreSituations : public testing::TestWithParam<Case> {};

TEST_P(StoreSituations, LoadAndLoadChangeSave) {
  const Case& c = GetParam();
  test::StoreApp s;
  // Computed ahead of arrange, after which NoFolder leaves no path to build it from.
  const fs::path file = s.file(c.store->file_name);
  arrange(s, c.store->file_name, c.situation);
  // True just for NotUtf8 and Unparsable; a missing file and a folder both give false, and then
  // there is no content to compare.
  const bool was_file = fs::is_regular_file(file);
  const std::string before = was_file ? test::read_file(file) : "";

  EXPECT_EQ(c.store->load(s.app()), c.load);
  if (c.situation != Situation::NoFolder) {
    EXPECT_EQ(fs::is_regular_file(file), was_file) << "a load changed nothing on disk";
    if (was_file) { EXPECT_EQ(test::read_file(file), before); }
  }

  if (!c.store->change) return;
  const std::string expected = c.change;
  EXPECT_EQ(outcome(c.store->change(s.app())), expected);
  if (expected != "ok" && was_file) { EXPECT_EQ(test::read_file(file), before) << "a failed change keeps the file"; }
  // The change must have replaced the damaged file with a readable one. For scan_state with
  // NotUtf8 the load first says "empty", set_entry succeeds, and the next load says "something".
  if (expected == "ok") { EXPECT_EQ(c.store->load(s.app()), "something"); }
}

// Expands to one row per situation. The first five results are the load's answers in the order of
// the enumeration, the last three the change's outcomes for NoFolder, FolderInItsPlace and
// NotUtf8. Missing and Unparsable have a fixed "ok", which is never compared for a store without a
// change, as the test returns before that.
#define STORE_CASES(label, store, folder, missing, dir, utf8, unparsable, ch_folder, ch_dir, ch_utf8) \
  Case{label, &store, Situation::NoFolder, folder, ch_folder},                                       \
      Case{label, &store, Situation::Missing, missing, "ok"},                                        \
      Case{label, &store, Situation::FolderInItsPlace, dir, ch_dir},                                 \
      Case{label, &store, Situation::NotUtf8, utf8, ch_utf8},                                        \
      Case{label, &store, Situation::Unparsable, unparsable, "ok"}

// The rows keep c_str() pointers into these two strings, so they have to outlive the tests and
// stay unmodified.
const std::string kDirError = std::string("error: ") + kIsADirectory;
const std::string kUtf8Error = std::string("error: ") + kInvalidUtf8;

// Only the cache reports why it could not be read; a missing or unparsable cache is "none", not an
// error. The other three answer "empty" throughout. Changes fail when there is no folder or a
// folder blocks the file, but they write over a file with invalid text.
INSTANTIATE_TEST_SUITE_P(
    AllStores, StoreSituations,
    testing::Values(
        STORE_CASES("auth", kAuth, "empty", "empty", "empty", "empty", "empty", "", "", ""),
        STORE_CASES("scan_state", kScanState, "empty", "empty", "empty", "empty", "empty", "error: unknown path",
                    kDirError.c_str(), "ok"),
        STORE_CASES("cache", kCache, "error: unknown path", "none", kDirError.c_str(), kUtf8Error.c_str(), "none", "",
                    "", ""),
        STORE_CASES("plugin_paths", kPaths, "empty", "empty", "empty", "empty", "empty", "error: unknown path",
                    kDirError.c_str(), "ok")),
    [](const testing::TestParamInfo<Case>& info) {
      // Joins store and situation, giving names such as cache_not_utf8 that are unique across the
      // table.
      return std::string(info.param.store_label) + "_" + label(info.param.situation);
    });

// Saves of every store report the shell's text without a folder and the system's text when
// the file cannot be replaced; the previous file stays.
TEST(StoreSaves, FailWithTheShellsOrTheSystemsText) {
  struct SaveCase {
    const char* file_name;
    std::function<core::Status(const core::App&)> save;
  } cases[] = {
      {"auth.json", [](const core::App& app) { return core::auth_store::save(app, {}); }},
      {"scan_state.json", [](const core::App& app) { return core::scan_state::save(app, {}); }},
      {"cache.json", [](const core::App& app) { return core::cache::save(app, {.profile_id = "p1"}); }},
      {"plugin_paths.json", [](const core::App& app) { return core::plugin_paths::save(app, {}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_name);
    {
      // A new application for each block, since every one of them spoils its data folder in a
      // different way.
      test::StoreApp s;
      s.lose_data_folder();
      EXPECT_EQ(outcome(c.save(s.app())), "error: unknown path");
    }
    {
      test::StoreApp s;  // a folder where the file should be: the rename fails
      // The child shows that a failed save leaves the blocking folder and its content alone.
      fs::create_directories(s.file(c.file_name) / "inside");
      EXPECT_EQ(outcome(c.save(s.app())), kDirError);
      EXPECT_TRUE(fs::exists(s.file(c.file_name) / "inside"));
      // The one entry is the blocking folder itself; a leftover temporary file would make it two.
      EXPECT_EQ(std::distance(fs::directory_iterator(s.data()), fs::directory_iterator()), 1)
          << "no temporary file is left behind";
    }
    {
      test::StoreApp s;  // a file where the data folder should be
      test::write_file(s.data(), "x");
      // rfind with position 0 matches only at the start, so any further text after the system's
      // message is accepted.
      EXPECT_EQ(outcome(c.save(s.app())).rfind("error: Not a directory (os error 20)", 0), 0u);
    }
  }
}

}  // namespace
