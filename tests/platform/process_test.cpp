/*
 * Checks the two ways of starting a program, using real shell commands as the children.
 * run_process waits for the end, or for a deadline at which it kills the child, and returns output
 * and exit code. spawn_detached waits for a settle time at most and reports only what went wrong
 * by then. Tests that care about reaping let the child write its process number to a file and then
 * look for it in /proc.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using platform::run_process;

// Waits until `ready` holds, for at most five seconds.
template <class F>
bool eventually(F ready) {
  for (int i = 0; i < 500; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One more look, as the condition may have come true during the last sleep.
  return ready();
}

// A child that has ended but was not waited for still has its entry in /proc, so a missing entry
// means it was reaped.
bool process_exists(const std::string& pid) { return std::filesystem::exists("/proc/" + pid); }

TEST(RunProcess, CapturesBothStreamsAndTheExitCode) {
  auto r = run_process({"sh", "-c", "printf 'out\\n'; printf err >&2; exit 3"});
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err");
}

TEST(RunProcess, AChildEndedBySignalHasNoExitCode) {
  auto r = run_process({"sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  // -1 means there is no exit code. timed_out stays false because the signal came from the child
  // itself and not from a deadline.
  EXPECT_EQ(r.exit_code, -1);
}

TEST(RunProcess, FeedsStdinWhileReadingOutput) {
  // Larger than any pipe buffer in both directions, so a runner that writes all input before
  // reading would block forever.
  std::string input(4 << 20, 'x');
  for (std::size_t i = 0; i < input.size(); i += 97) input[i] = '\n';
  auto r = run_process({"cat"}, {.stdin_data = input});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.size(), input.size());
  // Compared inside EXPECT_TRUE so that a failure does not print 4 MiB twice; the size check above
  // gives the readable hint.
  EXPECT_TRUE(r.out == input);
}

TEST(RunProcess, ChildThatIgnoresItsInputDoesNotHurtTheCaller) {
  // The child ends without reading, so the runner writes to a closed pipe. The signal this raises
  // would by default end the calling process.
  auto r = run_process({"true"}, {.stdin_data = std::string(4 << 20, 'x')});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0);
  // Without input the child sees end of file at once.
  r = run_process({"cat"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
}

TEST(RunProcess, FindsProgramsOnPathAndRunsInTheGivenFolder) {
  test::TempDir dir;
  test::write_script(dir / "bin" / "varnoth-stand-in", "printf '%s|' \"$@\"; pwd\n");
  test::PathPrefix path(dir / "bin");
  auto r = run_process({"varnoth-stand-in", "a b", "-c", ""}, {.cwd = dir.path()});
  ASSERT_TRUE(r.started) << r.start_error;
  // The bar after each argument makes the empty one visible as "||", and pwd then proves the
  // working folder.
  EXPECT_EQ(r.out, "a b|-c||" + dir.path().string() + "\n");
}

TEST(RunProcess, ReportsAProgramThatCannotBeStarted) {
  test::TempDir dir;
  auto missing = run_process({"varnoth-no-such-program"});
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.start_error, "No such file or directory (os error 2)");

  // Written without the right to execute, so the file is found but cannot be started.
  test::write_file(dir / "not-executable", "#!/bin/sh\n");
  auto denied = run_process({(dir / "not-executable").string()});
  EXPECT_FALSE(denied.started);
  EXPECT_EQ(denied.start_error, "Permission denied (os error 13)");

  // The program exists here and the folder does not, yet this too counts as not started.
  auto no_folder = run_process({"true"}, {.cwd = dir / "absent"});
  EXPECT_FALSE(no_folder.started);
  EXPECT_EQ(no_folder.start_error, "No such file or directory (os error 2)");
}

// The scripts end in exec sleep, so the number written from $$ is still that of the direct child
// when the deadline comes.
TEST(RunProcess, KillsAndReapsAChildAtItsDeadline) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string script;
  } cases[] = {
      {"still writing", "echo $$ > " + (dir / "pid").string() + "; echo started; exec sleep 30"},
      // Its streams are closed, so only the wait for its end can see the deadline.
      {"streams closed", "echo $$ > " + (dir / "pid").string() + "; exec >&- 2>&-; exec sleep 30"},
      // A grandchild keeps the streams open after the child is gone.
      {"grandchild", "echo $$ > " + (dir / "pid").string() + "; sleep 30 & exec sleep 30"},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    auto r = run_process({"sh", "-c", c.script}, {.timeout = 300ms});
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r.started) << c.name;
    EXPECT_TRUE(r.timed_out) << c.name;
    EXPECT_EQ(r.exit_code, -1) << c.name;
    // Well above the 300 ms deadline, for a busy machine, and well below the 30 seconds a missed
    // kill would take.
    EXPECT_LT(took, 10s) << c.name;
    std::string pid = test::read_file(dir / "pid");
    pid.pop_back();
    // Checked at once, without polling: run_process must have reaped the child before it returned.
    EXPECT_FALSE(process_exists(pid)) << c.name << ": not reaped";
  }
}

TEST(RunProcess, AChildWithinItsDeadlineIsNotTimedOut) {
  auto r = run_process({"sh", "-c", "echo done"}, {.timeout = 10s});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "done\n");
}

TEST(SpawnDetached, AnswersAtItsSettleTimeAndLeavesNoZombie) {
  test::TempDir dir;
  // The script lives at least 0.6 seconds, so its message and its exit status 1 come after the 200
  // ms settle time and are not reported. The number is moved into place when complete, so it
  // cannot be read half written.
  test::write_script(dir / "bin" / "varnoth-stand-in",
                     "echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; sleep 0.6; echo late >&2; exit 1\n");
  test::PathPrefix path(dir / "bin");
  auto start = std::chrono::steady_clock::now();
  auto status = platform::spawn_detached({"varnoth-stand-in", (dir / "pid").string()}, 200ms);
  ASSERT_TRUE(status.ok()) << status.error();
  // 500 ms lies between the settle time and the earliest end of the script, so the call cannot
  // have waited for the end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "pid"); }));
  std::string pid = test::read_file(dir / "pid");
  pid.pop_back();
  // The child ends after the call has returned, so here reaping has to be waited for.
  EXPECT_TRUE(eventually([&] { return !process_exists(pid); })) << "not reaped";
}

// A program that ends within its settle time answers with how it ended; one that started
// something still holding its error output (a browser, a file manager) does not hold the call.
TEST(SpawnDetached, ReportsAFailureWithinItsSettleTime) {
  struct Case {
    const char* name;
    const char* script;
    // The error is the program's own message if it wrote one, otherwise its name and exit status.
    // With status 0 a message is no error.
    std::optional<std::string> error;  // none: succeeds
  } cases[] = {
      {"fails with a message", "echo 'xdg-open: no method available for opening /x' >&2; exit 3\n",
       "xdg-open: no method available for opening /x"},
      {"fails silently", "exit 4\n", "varnoth-stand-in failed with exit status 4"},
      {"succeeds", "echo note >&2; exit 0\n", std::nullopt},
      {"leaves a child holding its output", "sleep 5 >&2 & echo 'cannot open' >&2; exit 1\n", "cannot open"},
      {"succeeds leaving a child", "sleep 5 >&2 &\nexit 0\n", std::nullopt},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::write_script(dir / "bin" / "varnoth-stand-in", c.script);
    test::PathPrefix path(dir / "bin");
    auto start = std::chrono::steady_clock::now();
    auto status = platform::spawn_detached({"varnoth-stand-in"}, 3s);
    // Less than the settle time of 3 seconds and the sleep of 5: the call must return when the
    // program itself ends, even if a child still holds its error output.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.name;
    if (c.error) {
      ASSERT_FALSE(status.ok()) << c.name;
      EXPECT_EQ(status.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(status.ok()) << c.name << ": " << status.error();
    }
  }
}

// A failed start must be reported although the program is detached, with the same text that
// run_process gives.
TEST(SpawnDetached, ReportsAProgramThatCannotBeStarted) {
  auto status = platform::spawn_detached({"varnoth-no-such-program"}, 1s);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "No such file or directory (os error 2)");
}

}  // namespace
