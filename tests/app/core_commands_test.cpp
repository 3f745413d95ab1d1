/*
 * Runs commands by name with JSON text as arguments and compares the answer text, then checks what
 * reached the platform or the disk. The first fixture replaces the identity and the opener with
 * in-memory objects, so that its tests see exactly which calls get past the commands' own checks.
 * The other two install the macOS or Linux platform and put small scripts on PATH, so that process
 * starts, arguments and error output are covered as well.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "support/command_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct FixedIdentity final : platform::Identity {
  std::string machine_name() override { return "Studio Mac"; }
  std::string machine_model() override { return "Mac14,3"; }
};

// Both calls go through record, which stores one line of text per call and reports success. The
// lock is needed because the two opener commands run as Async, so a call may arrive on another
// thread than the one on which the test reads the list.
struct RecordingOpener final : platform::Opener {
  core::Status open_external(const std::string& target) override { return record("open " + target); }
  core::Status reveal(const std::string& path) override { return record("reveal " + path); }
  core::Status record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
    return {};
  }
  // Hands over the calls and leaves the list empty, so each check sees only what happened since
  // the previous take.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

using test::CommandHarness;

class CoreCommands : public CommandHarness {
 protected:
  CoreCommands() {
    platform_.identity = std::make_unique<FixedIdentity>();
    auto opener = std::make_unique<RecordingOpener>();
    // The raw pointer is taken before ownership moves into platform_. It stays valid only while
    // platform_.opener is not replaced.
    opener_ = opener.get();
    platform_.opener = std::move(opener);
  }
  fs::path settings_file() const { return dir_ / "data" / "settings.json"; }

  RecordingOpener* opener_;
};

TEST_F(CoreCommands, SettingsAndMachineInfoAreAnsweredOnTheMainThread) {
  for (const char* name : {"load_settings", "save_settings", "get_current_machine_info"})
    EXPECT_EQ(table_.find(name)->runs, core::Runs::MainThread) << name;
  for (const char* name : {"open_external", "reveal_in_finder"})
    EXPECT_EQ(table_.find(name)->runs, core::Runs::Async) << name;
}

TEST_F(CoreCommands, MachineInfoIsTheNameThenTheModel) {
  EXPECT_EQ(call("get_current_machine_info", "{}"), R"(["Studio Mac","Mac14,3"])");
}

TEST_F(CoreCommands, SettingsRoundTripThroughTheFile) {
  // With no file present the defaults are answered, and the next check shows that loading does not
  // create the data directory.
  EXPECT_EQ(call("load_settings", "{}"),
            R"({"viewMode":"list","startInFavorites":false,"dismissedUpdateVersion":null,"lastSeenReleaseAt":null,"permissionsOnboardingShown":false})");
  EXPECT_FALSE(fs::exists(dir_ / "data"));

  // An array is read by position: "grid" is viewMode and true is startInFavorites. The last three
  // fields may be left out and get null, null and false, which are then written to the file.
  EXPECT_EQ(call("save_settings", R"({"settings":["grid",true]})"), "null");
  EXPECT_EQ(test::read_file(settings_file()),
            "{\n  \"viewMode\": \"grid\",\n  \"startInFavorites\": true,\n  \"dismissedUpdateVersion\": null,\n"
            "  \"lastSeenReleaseAt\": null,\n  \"permissionsOnboardingShown\": false\n}");

  // Nothing is merged: the file holds exactly the record passed.
  EXPECT_EQ(call("save_settings",
                 R"({"settings":{"startInFavorites":false,"viewMode":"list","dismissedUpdateVersion":"2.0.0","x":1}})"),
            "null");
  // startInFavorites was true in the first save and is false again here, because the second record
  // replaced the first. The unknown key x was accepted but does not come back.
  EXPECT_EQ(call("load_settings", "{}"),
            R"({"viewMode":"list","startInFavorites":false,"dismissedUpdateVersion":"2.0.0","lastSeenReleaseAt":null,"permissionsOnboardingShown":false})");
}

// Each of these fails while the argument is being decoded, before anything is written, so even the
// data directory must not appear. Two array elements are the minimum and five the maximum; an
// object needs both viewMode and startInFavorites with the right types.
TEST_F(CoreCommands, RefusedSettingsTouchNoFile) {
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {"{}", "command save_settings missing required key settings"},
      {R"({"settings":null})", "invalid type: null, expected struct Settings"},
      {R"({"settings":["grid"]})", "invalid length 1, expected struct Settings with 5 elements"},
      {R"({"settings":["grid",true,null,null,false,1]})", "invalid length 6, expected fewer elements in array"},
      {R"({"settings":{"viewMode":"grid"}})", "missing field `startInFavorites`"},
      {R"({"settings":{"viewMode":"grid","startInFavorites":"yes"}})",
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("save_settings", c.args), std::string("error: invalid args `settings` for command `save_settings`: ") + c.error)
        << c.args;
  }
  EXPECT_FALSE(fs::exists(dir_ / "data"));
}

TEST_F(CoreCommands, OpensOnlyAddressesAndApplications) {
  const char* opened[] = {
      "https://vendor.example/products?id=1",
      "http://vendor.example",
      "HTTPS://vendor.example/",
      "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles",
      "/Applications/Logic Pro.app",
  };
  for (const char* target : opened) {
    EXPECT_EQ(call("open_external", core::to_compact({{"target", target}})), "null") << target;
    EXPECT_EQ(opener_->take(), std::vector<std::string>{std::string("open ") + target});
  }
  // A leading dash could be read as an option by the tool that opens the target, and a line break
  // is refused even after a valid https prefix. An application must be an absolute path that
  // itself ends in .app, so an executable inside a bundle does not count.
  const char* refused[] = {
      "file:///Users/me/Downloads/installer.command",
      "/Users/me/Downloads/run.sh",
      "/Applications/Calculator.app/Contents/MacOS/Calculator",
      "Calculator.app",
      "-a Calculator",
      "--args",
      "javascript:alert(1)",
      "ftp://vendor.example/",
      "vendor.example",
      "https://vendor.example/\n-a",
      "",
  };
  for (const char* target : refused) {
    EXPECT_EQ(call("open_external", core::to_compact({{"target", target}})),
              std::string("error: cannot open \"") + target +
                  "\": only web addresses (http, https), System Settings addresses and applications (.app) can be "
                  "opened")
        << target;
  }
  // One check after the loop is enough: the last take emptied the list, so a refused target that
  // got through would still be in it.
  EXPECT_TRUE(opener_->take().empty());
  EXPECT_EQ(call("open_external", "{}"),
            "error: invalid args `target` for command `open_external`: command open_external missing required key "
            "target");
}

TEST_F(CoreCommands, RevealsOnlyAbsolutePaths) {
  // Only the form of the path decides. The test does not create this file, and the path is still
  // passed on unchanged.
  EXPECT_EQ(call("reveal_in_finder", R"({"path":"/Library/Audio/Plug-Ins/VST3/Gone.vst3"})"), "null");
  EXPECT_EQ(opener_->take(), std::vector<std::string>{"reveal /Library/Audio/Plug-Ins/VST3/Gone.vst3"});
  for (const char* path : {"-R", "relative/Thing.vst3", ""}) {
    EXPECT_EQ(call("reveal_in_finder", core::to_compact({{"path", path}})),
              std::string("error: cannot reveal \"") + path + "\": not an absolute path");
  }
  EXPECT_TRUE(opener_->take().empty());
}

// The macOS face end to end, with stand-ins for its tools.
class MacCommands : public CommandHarness {
 protected:
  // The whole platform is replaced but the harness's layout is handed on, so the commands keep
  // working in the directories of this test.
  MacCommands() { platform_ = platform::macos_platform(platform_.layout); }
};

TEST_F(MacCommands, MachineInfoStillAnswersWithoutScutil) {
  test::write_script(dir_ / "bin" / "sysctl", "printf 'Mac14,3\\n'\n");
  // PATH is replaced, not extended, so a real scutil on the machine cannot be found and the name
  // falls back to "unknown". The model still comes from the script, without its trailing newline.
  test::ScopedEnv path("PATH", (dir_ / "bin").string());
  EXPECT_EQ(call("get_current_machine_info", "{}"), R"(["unknown","Mac14,3"])");
}

// `open` that fails at once: the command fails with what it said, not with null.
TEST_F(MacCommands, OpenFailsWithWhatOpenSaid) {
  const std::string args = (dir_ / "args").string();
  // The script saves its arguments to a file, writes the reason to stderr and exits with 1, so one
  // call shows both what was passed and how a failure is reported.
  test::write_script(dir_ / "bin" / "open", "echo \"$@\" > '" + args + "'\n"
                                            "echo 'The application cannot be opened for an unexpected reason' >&2; exit 1\n");
  test::PathPrefix path(dir_ / "bin");
  EXPECT_EQ(call("open_external", R"({"target":"https://nowhere.invalid/"})"),
            "error: The application cannot be opened for an unexpected reason");
  EXPECT_EQ(test::read_file(dir_ / "args"), "https://nowhere.invalid/\n");
}

// The Linux face end to end, with a stand-in for xdg-open that records each start.
class LinuxCommands : public CommandHarness {
 protected:
  LinuxCommands() { platform_ = platform::linux_platform(platform_.layout); }
};

TEST_F(LinuxCommands, RefusesSystemSettingsAddressesAndStartsNothing) {
  const fs::path started = dir_ / "xdg-open.calls";
  // Appending gives one line per start, so an unwanted extra start would show up as an extra line.
  test::write_script(dir_ / "bin" / "xdg-open", "printf '%s\\n' \"$*\" >> '" + started.string() + "'\n");
  test::PathPrefix path(dir_ / "bin");
  for (const char* target : {"x-apple.systempreferences:com.apple.preference.security?Firewall",
                             "X-Apple.SystemPreferences:com.apple.preference.security?General"}) {
    EXPECT_EQ(call("open_external", core::to_compact({{"target", target}})),
              std::string("error: cannot open \"") + target + "\": System Settings addresses open only on macOS");
  }
  // A web address still opens; once its start is recorded, nothing else has been.
  EXPECT_EQ(call("open_external", R"({"target":"https://vendor.example/"})"), "null");
  // The command can answer before the script has written its file, so this polls for up to about 5
  // seconds. The further 200 ms give the write time to finish and a wrongly started refused
  // address time to appear.
  for (int i = 0; i < 500 && !fs::exists(started); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(test::read_file(started), "https://vendor.example/\n");
}

}  // namespace
