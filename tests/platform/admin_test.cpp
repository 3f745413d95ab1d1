/*
 * Checks how an installation command is run with administrator rights and how a macOS bundle is
 * cleaned up afterwards, with small shell scripts in the place of osascript, pkexec, xattr and
 * codesign. A script made by stand_in first records its arguments in a temporary folder and then
 * acts out one ending. The test hands the script to the step through platform::Tools, compares the
 * status, message or log it gets, and reads the record back to check the exact command line. The
 * functions that build the script text and the failure message are also checked alone, without
 * starting a process.
 */
#include "platform/admin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "platform/linux/faces.h"
#include "platform/macos/faces.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in that records its arguments (NUL-separated) and then runs BODY.
std::string stand_in(const test::TempDir& dir, const std::string& name, const std::string& body) {
  fs::path program = dir / name;
  fs::path record = dir / (name + ".args");
  // NUL is the one byte an argument cannot hold, so spaces, quotes and empty arguments come back
  // exactly. The loop runs before the body because a body may exit or exec, and it leaves "$@"
  // untouched for a body that runs its arguments.
  test::write_script(program, "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record.string() + "'\n" + body);
  return program.string();
}

// Each argument ends with a NUL, so the text is cut at NULs and nothing is expected after the last
// one: "a", NUL, NUL, "b", NUL gives "a", "" and "b".
std::vector<std::string> recorded(const test::TempDir& dir, const std::string& name) {
  std::string text = test::read_file(dir / (name + ".args"));
  std::vector<std::string> args;
  std::string::size_type start = 0;
  // The step first moves start past the NUL and then searches again; the other way round it would
  // find the same NUL for ever.
  for (auto end = text.find('\0'); end != std::string::npos; start = end + 1, end = text.find('\0', start))
    args.push_back(text.substr(start, end - start));
  return args;
}

// The order of the rules matters where two of them match: "Authentication failed -128" carries
// both a failed login and the cancel code, and cancelling wins. Either the words or the code alone
// is enough for both kinds. Output of nothing but white space gives the message without details,
// and other output is trimmed before it is appended.
TEST(FriendlyOsascriptError, MapsTheErrorOutputInOrder) {
  struct Case {
    const char* output;
    const char* message;
  } cases[] = {
      {"execution error: User canceled. (-128)\n", "Установка отменена. Можно повторить через Retry."},
      {"User canceled", "Установка отменена. Можно повторить через Retry."},
      {"Authentication failed -128", "Установка отменена. Можно повторить через Retry."},
      {"execution error: (-60008)", "Неверный пароль. Можно повторить через Retry."},
      {"Authentication failed", "Неверный пароль. Можно повторить через Retry."},
      {"  \n\t ", "Установка не удалась. Можно повторить через Retry."},
      {"", "Установка не удалась. Можно повторить через Retry."},
      {"\ncp: /Library/x: Permission denied\n", "Установка не удалась: cp: /Library/x: Permission denied"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::friendly_osascript_error(c.output), c.message) << c.output;
}

// However much a failed step wrote, the message carries its first lines: five at most, and at
// most 1,000 bytes of them, cut at a character.
TEST(InstallFailedMessage, CarriesAFewLinesOfTheOutput) {
  // More than 3 MB of output, but its first five lines come to only some 330 bytes, so here the
  // limit on lines does the cutting and not the limit on bytes.
  std::string flood;
  for (int i = 0; i < 52041; ++i) flood += "tar: 0/Contents/Resources/" + std::to_string(i) + ": Cannot open: No space left on device\n";
  const std::string cut = platform::install_failed_message(flood);
  // A search with rfind from position 0 can match only at the very start, so the result 0 means
  // "begins with this text".
  EXPECT_EQ(cut.rfind("Установка не удалась: tar: 0/Contents/Resources/0: Cannot open", 0), 0u);
  // Four line breaks make five lines, numbered 0 to 4.
  EXPECT_EQ(std::count(cut.begin(), cut.end(), '\n'), 4);
  // The ellipsis follows the last kept line directly, with no line break between them.
  EXPECT_NE(cut.find("/4: Cannot open: No space left on device…"), std::string::npos) << cut;

  // One line without a break, so only the limit on bytes can shorten it.
  const std::string wide(3000, 'x');
  const std::string japanese = "プ" + std::string(997, 'x') + "リセット";  // the cut falls inside a character
  // The 1,000 bytes are counted on the output alone; the leading words and the ellipsis come on
  // top.
  EXPECT_EQ(platform::install_failed_message(wide), "Установка не удалась: " + std::string(1000, 'x') + "…");
  EXPECT_EQ(platform::install_failed_message(japanese), "Установка не удалась: プ" + std::string(997, 'x') + "…");
  // Exactly five lines are not a cut: the final line break goes and no ellipsis is added.
  EXPECT_EQ(platform::install_failed_message("one\ntwo\nthree\nfour\nfive\n"),
            "Установка не удалась: one\ntwo\nthree\nfour\nfive");
}

// The line becomes an AppleScript string literal. Backslashes must be doubled before quotes are
// escaped: in the other order the backslash just added to a quote would be doubled too, and the
// quote would end the literal early. Here \$x becomes \\$x and "b" becomes \"b\".
TEST(AdminScript, EscapesBackslashesThenQuotes) {
  EXPECT_EQ(platform::admin_script("mkdir -p '/a \"b\"' && echo \\$x"),
            "do shell script \"mkdir -p '/a \\\"b\\\"' && echo \\\\$x\" with administrator privileges");
}

TEST(MacosAdminStep, RunsOsascriptWithTheScriptAndMapsItsFailure) {
  struct Case {
    const char* body;
    int status;
    const char* message;
  } cases[] = {
      {"exit 0\n", 0, ""},
      {"echo 'execution error: User canceled. (-128)' >&2; exit 1\n", 1, platform::kInstallCancelled},
      {"echo 'cp: denied' >&2; exit 1\n", 1, "Установка не удалась: cp: denied"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    platform::Tools tools;
    // Only the osascript entry is replaced; this step is given no other tool.
    tools.osascript = stand_in(dir, "osascript", c.body);
    auto run = platform::macos::make_admin_step()->run(tools, "cp 'a b' \"c\"");
    // A script that ends with 1 still gives an ok result: the failure is in the status and
    // message, and an error is kept for a tool that could not be started.
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->status, c.status);
    EXPECT_EQ(run->message, c.message);
    // osascript gets exactly two arguments, and the quotes around c arrive escaped while the
    // single quotes stay as they were.
    EXPECT_EQ(recorded(dir, "osascript"),
              (std::vector<std::string>{"-e", "do shell script \"cp 'a b' \\\"c\\\"\" with administrator privileges"}));
  }
  platform::Tools missing;
  missing.osascript = "/nonexistent/osascript";
  auto run = platform::macos::make_admin_step()->run(missing, "true");
  ASSERT_FALSE(run.ok());
  // Only the beginning is compared, since the rest describes why the start failed.
  EXPECT_EQ(run.error().rfind("osascript spawn: ", 0), 0u);
}

// The line travels as one argument of /bin/sh -c, so unlike the AppleScript way it needs no
// escaping. A body of exec "$@" runs the command it was given, so status and error text come from
// a real shell; the body "exit 3" ends without running it and without output.
TEST(LinuxAdminStep, RunsPkexecWithTheShellAndTheLineAsArguments) {
  struct Case {
    const char* body;
    int status;
    const char* message;
  } cases[] = {
      {"exec \"$@\"\n", 0, ""},
      {"exit 3\n", 3, platform::kInstallFailedEmpty},
      {"exec \"$@\"\n", 1, "Установка не удалась: cp: cannot stat 'x'"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    platform::Tools tools;
    tools.pkexec = stand_in(dir, "pkexec", c.body);
    // The expected status picks the line: only the third row runs one that complains and fails,
    // the other two pass "true".
    const std::string line = c.status == 1 ? "echo \"cp: cannot stat 'x'\" >&2; exit 1" : "true";
    // With false the step goes through pkexec; the root case further down passes true.
    auto run = platform::linux_os::make_admin_step(false)->run(tools, line);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->status, c.status);
    EXPECT_EQ(run->message, c.message);
    EXPECT_EQ(recorded(dir, "pkexec"), (std::vector<std::string>{"/bin/sh", "-c", line}));
  }
}

// pkexec ends with 126 when the dialog is dismissed and with 127 for every other failure of
// its own: only a refused authentication is a wrong password.
TEST(LinuxAdminStep, OnlyARefusedAuthenticationIsAWrongPassword) {
  // Status 127 appears with a wrong password, with two other failures and with no output at all,
  // so the status alone cannot decide and the text has to be looked at.
  struct Case {
    const char* output;
    int status;
    std::string message;
  } cases[] = {
      {"Error executing command as another user: Request dismissed", 126, platform::kInstallCancelled},
      {"Error executing command as another user: Not authorized\n\nThis incident has been reported.", 127,
       platform::kInstallWrongPassword},
      {"Error getting authority: Error initializing authority: Could not connect: No such file or directory", 127,
       "Установка не удалась: Error getting authority: Error initializing authority: Could not connect: No such file "
       "or directory"},
      {"Error executing command as another user: No authentication agent found.", 127,
       "Установка не удалась: Error executing command as another user: No authentication agent found."},
      {"", 127, platform::kInstallFailedEmpty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    test::TempDir dir;
    // The text stands in single quotes in the script, so a row must not contain one. The row with
    // empty output still prints a line break, which has to count as no output.
    test::write_script(dir / "pkexec", std::string("printf '%s\\n' '") + c.output + "' >&2\nexit " +
                                           std::to_string(c.status) + "\n");
    test::PathPrefix on_path(dir.path());
    auto run = platform::linux_os::make_admin_step(false)->run(platform::Tools{}, "true");
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->status, c.status);
    EXPECT_EQ(run->message, c.message);
  }
}

TEST(LinuxAdminStep, RunsTheShellDirectlyAsRoot) {
  test::TempDir dir;
  platform::Tools tools;
  // A path that cannot be started: were pkexec used at all, the run would fail.
  tools.pkexec = "/nonexistent/pkexec";
  // The redirection works only if a shell reads the line, so the file shows that one did.
  auto run = platform::linux_os::make_admin_step(true)->run(tools, "echo done > '" + (dir / "out").string() + "'");
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->status, 0);
  EXPECT_EQ(test::read_file(dir / "out"), "done\n");
  auto failed = platform::linux_os::make_admin_step(true)->run(tools, "exit 126");
  EXPECT_EQ(failed->message, platform::kInstallFailedEmpty);  // 126 means nothing special without pkexec
}

TEST(MacosSanitiser, ClearsQuarantineThenResignsAndOnlyLogsFailures) {
  struct Case {
    const char* codesign;
    // Five seconds is ample for the scripts that end at once, while 150 ms is far below the
    // five-second sleep.
    std::chrono::milliseconds limit;
    const char* line;
    bool surely_ran;  // a stand-in killed at its limit may not have started on a busy machine
  } cases[] = {
      {"exit 0\n", 5s, "", true},
      {"echo 'bad sig' >&2; exit 1\n", 5s, "[transfer-client] codesign warn for /b/Foo.vst3: bad sig\n", true},
      {"sleep 5\n", 150ms, "[transfer-client] codesign timeout for /b/Foo.vst3\n", false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    platform::Tools tools;
    // xattr fails in each row, yet codesign still runs and the expected log never mentions xattr:
    // that failure is passed over in silence.
    tools.xattr = stand_in(dir, "xattr", "exit 1\n");
    tools.codesign = stand_in(dir, "codesign", c.codesign);
    tools.codesign_limit = c.limit;
    // The capture has to begin before sanitise runs; reading it below also ends it, so each row
    // sees its own output only.
    testing::internal::CaptureStderr();
    platform::macos::make_sanitiser()->sanitise(tools, "/b/Foo.vst3");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(recorded(dir, "xattr"), (std::vector<std::string>{"-dr", "com.apple.quarantine", "/b/Foo.vst3"}));
    // The timeout row checks the arguments only if some were recorded; in the other rows a missing
    // record is a failure.
    if (c.surely_ran || !recorded(dir, "codesign").empty()) {
      EXPECT_EQ(recorded(dir, "codesign"),
                (std::vector<std::string>{"--force", "--deep", "--sign", "-", "--timestamp=none", "/b/Foo.vst3"}));
    }
  }
  platform::Tools missing;
  missing.xattr = missing.codesign = "/nonexistent/tool";
  testing::internal::CaptureStderr();
  platform::macos::make_sanitiser()->sanitise(missing, "/b/Foo.vst3");
  // The match is at position 0, so the xattr that could not be started left no line before this
  // one.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("[transfer-client] codesign spawn error for /b/Foo.vst3: ", 0),
            0u);
}

}  // namespace
