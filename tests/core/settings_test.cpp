/*
 * Checks the settings store and the clock helpers. The SettingsStore tests share a fixture that
 * owns a fresh store application; they put text at the settings path or call save_settings, then
 * mostly read the outcome through loaded(), which turns a record or an error into one string. A
 * missing or malformed file yields the defaults, while invalid UTF-8, a folder in the file's place
 * and an unknown data folder come back as errors. One test runs a writer thread against a reader
 * to see that a save replaces the file as a whole.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/clock.h"
#include "store_app.h"

namespace {

namespace fs = std::filesystem;
using core::Settings;

class SettingsStore : public testing::Test {
 protected:
  fs::path file() const { return store_.file("settings.json"); }
  std::string loaded() {
    auto r = core::settings::load_settings(app_);
    return r ? core::to_compact(core::to_json(*r)) : "error: " + r.error();
  }

  test::StoreApp store_;
  // Refers into store_, so it has to be declared after it: members are built in declaration order.
  const core::App& app_ = store_.app();
};

constexpr const char* kDefaults =
    R"({"viewMode":"list","startInFavorites":false,"dismissedUpdateVersion":null,"lastSeenReleaseAt":null,"permissionsOnboardingShown":false})";

TEST_F(SettingsStore, NoFileGivesTheDefaultsAndCreatesNothing) {
  EXPECT_EQ(loaded(), kDefaults);
  // Not even the data folder may appear, since loading is meant to leave the disk alone.
  EXPECT_FALSE(fs::exists(store_.data()));
}

TEST_F(SettingsStore, LoadsEachKindOfFile) {
  // A malformed record is dropped whole: with startInFavorites missing, the "grid" that was
  // present is lost too and the answer says "list". The array form fills the keys in written
  // order, so three elements reach dismissedUpdateVersion and the rest take their defaults, but
  // one element is too few. permissionsOnboardingShown may be absent, yet null spoils the record.
  struct Case {
    const char* what;
    std::string file;
    std::string answer;
  } cases[] = {
      {"two required keys", R"({"startInFavorites":true,"viewMode":"grid"})",
       R"({"viewMode":"grid","startInFavorites":true,"dismissedUpdateVersion":null,"lastSeenReleaseAt":null,"permissionsOnboardingShown":false})"},
      {"every key, unknown keys skipped",
       R"({"viewMode":"grid","startInFavorites":false,"dismissedUpdateVersion":"1.2.0","lastSeenReleaseAt":"2026-01-02T03:04:05Z","permissionsOnboardingShown":true,"theme":"dark"})",
       R"({"viewMode":"grid","startInFavorites":false,"dismissedUpdateVersion":"1.2.0","lastSeenReleaseAt":"2026-01-02T03:04:05Z","permissionsOnboardingShown":true})"},
      {"array form", R"(["grid", true, "1.0"])",
       R"({"viewMode":"grid","startInFavorites":true,"dismissedUpdateVersion":"1.0","lastSeenReleaseAt":null,"permissionsOnboardingShown":false})"},
      {"startInFavorites missing", R"({"viewMode":"grid"})", kDefaults},
      {"permissionsOnboardingShown null",
       R"({"viewMode":"grid","startInFavorites":true,"permissionsOnboardingShown":null})", kDefaults},
      {"text after the record", R"({"viewMode":"grid","startInFavorites":true} x)", kDefaults},
      {"a second record", R"({"viewMode":"grid","startInFavorites":true}{})", kDefaults},
      {"a key given twice", R"({"viewMode":"grid","startInFavorites":true,"viewMode":"list2"})", kDefaults},
      {"wrong type", R"({"viewMode":1,"startInFavorites":true})", kDefaults},
      {"cut off", R"({"viewMode":"grid","startInFa)", kDefaults},
      {"empty", "", kDefaults},
      {"one array element", R"(["grid"])", kDefaults},
      {"not UTF-8", "{\"viewMode\":\"gr\xff\",\"startInFavorites\":true}", "error: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    test::write_file(file(), c.file);
    EXPECT_EQ(loaded(), c.answer) << c.what;
  }
}

TEST_F(SettingsStore, FailsWhenTheFolderIsUnknownOrTheFileIsAFolder) {
  fs::create_directories(file());
  EXPECT_EQ(loaded(), "error: Is a directory (os error 21)");
  EXPECT_EQ(core::settings::save_settings(app_, Settings{}).error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(file()));

  // Has to come last: file() dereferences the data folder path, which is unset from here on.
  store_.lose_data_folder();
  EXPECT_EQ(loaded(), "error: unknown path");
  EXPECT_EQ(core::settings::settings_path(app_).error(), "unknown path");
  EXPECT_EQ(core::settings::save_settings(app_, Settings{}).error(), "unknown path");
}

TEST_F(SettingsStore, SaveCreatesTheFolderAndWritesEveryKeyPretty) {
  Settings s;
  // The quotes and the line break check that the text is escaped on writing and restored on
  // loading.
  s.viewMode = "grid \"A\"\n";
  s.lastSeenReleaseAt = "2026-01-02T03:04:05Z";
  ASSERT_TRUE(core::settings::save_settings(app_, s).ok());
  EXPECT_EQ(test::read_file(file()),
            "{\n"
            "  \"viewMode\": \"grid \\\"A\\\"\\n\",\n"
            "  \"startInFavorites\": false,\n"
            "  \"dismissedUpdateVersion\": null,\n"
            "  \"lastSeenReleaseAt\": \"2026-01-02T03:04:05Z\",\n"
            "  \"permissionsOnboardingShown\": false\n"
            "}");
  EXPECT_EQ(*core::settings::load_settings(app_), s);
}

TEST_F(SettingsStore, SaveFailsWithTheSystemsTextWhenTheFolderCannotBeMade) {
  // A regular file takes the data folder's path, so the folder cannot be created; its content must
  // survive the failed save.
  test::write_file(store_.data(), "a file where the folder belongs");
  EXPECT_EQ(core::settings::save_settings(app_, Settings{}).error(), "Not a directory (os error 20)");
  EXPECT_EQ(test::read_file(store_.data()), "a file where the folder belongs");
}

TEST_F(SettingsStore, ReadersNeverSeeAHalfWrittenFile) {
  Settings a, b;
  // 20000 characters against one: a partly written or partly overwritten file would fail to parse
  // or match neither record.
  a.viewMode = std::string(20000, 'a');
  b.viewMode = "b";
  b.startInFavorites = true;
  // Saved before the writer starts, so the reader finds a file from its first pass.
  ASSERT_TRUE(core::settings::save_settings(app_, a).ok());
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(core::settings::save_settings(app_, i % 2 ? a : b).ok());
    done = true;
  });
  while (!done) {
    auto text = test::read_file(file());
    // Parses the raw text, because load_settings would answer broken text with the defaults
    // instead of an error.
    auto r = core::from_text<Settings>(text);
    ASSERT_TRUE(r.ok()) << text.size();
    ASSERT_TRUE(*r == a || *r == b);
  }
  writer.join();
}

TEST(Clock, WholeUnixSecondsRoundedDownAndZeroBefore1970) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  EXPECT_EQ(core::unix_secs(epoch), 0u);
  // One millisecond before the epoch rounds down to second -1, which must come out as 0 and not
  // wrap to a huge unsigned number.
  EXPECT_EQ(core::unix_secs(epoch - milliseconds(1)), 0u);
  EXPECT_EQ(core::unix_secs(epoch - hours(24 * 365)), 0u);
  EXPECT_EQ(core::unix_secs(epoch + milliseconds(1'700'000'000'999)), 1'700'000'000u);
  auto before = static_cast<std::uint64_t>(std::time(nullptr));
  auto now = core::now_secs();
  EXPECT_GE(now, before);
  // The clock may tick between the two calls, so up to two seconds of difference are accepted.
  EXPECT_LE(now, before + 2);
}

}  // namespace
