/*
 * Runs whole pulls against a loopback peer and checks what reaches the disk, the administrator
 * step and the event sink. A typical test builds an archive with serve, which loads its bytes into
 * peer_, calls pull, and then reads two levels of result: a failed Result is final, while a
 * successful one holds either a PullResult or a RecoverableInstallError, whose staging path goes
 * to retry_install_from_staging once the cause is gone. Disk figures come from a df script
 * installed by set_df or, on a mounted tmpfs, from the real df. Cases looped inside one test share
 * app_ and often peer_, so run counts, installed files and peer settings carry over from case to
 * case unless reset.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include "lan/archive_fixture.h"
#include "lan/commands.h"
#include "lan/pull_fixture.h"

namespace fs = std::filesystem;
using lan::transfer_client::PullOutcome;
using lan::transfer_client::PullResult;
using lan::transfer_client::RecoverableInstallError;
using testing::ElementsAre;

namespace {

// Uses lstat, so a symbolic link would report its own mode and not its target's. The struct starts
// zeroed and the call's result is ignored, so a missing path reads as 0; pair this with a check
// that the file is there, as the caller does by reading its content first.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  // Drops the file type and keeps the permission, set-id and sticky bits: a regular file stored as
  // 0104755 comes back as 04755.
  return st.st_mode & 07777;
}

// GoogleTest builds a new fixture object for each test, so every test begins with its own folder,
// an empty install root, zeroed counters and a peer with default answers.
class PullTest : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    // Without a stored sign-in a pull ends at "not authenticated" before it asks the peer for a
    // plug-in, as NeedsAStoredSignIn shows.
    app_.sign_in();
  }
  // The default identifier is the one many of the archives below carry in their Info.plist, so a
  // test names another only when the identifier itself matters. An ok Result is not yet an
  // installation: it may hold a RecoverableInstallError.
  core::Result<PullOutcome> pull(const std::string& id = "com.vendor.foo") {
    return lan::transfer_client::pull_plugin(app_.app(), "127.0.0.1", static_cast<std::uint16_t>(peer_.port), id);
  }
  fs::path archive_path() const { return app_.dir() / "served.tar.gz"; }
  void serve(const std::function<void(test::TarGz&)>& entries) {
    {
      // The inner scope ends the TarGz before the file is read back, so what the peer loads is the
      // finished archive.
      test::TarGz tar(archive_path());
      entries(tar);
      tar.finish();
    }
    // The peer keeps the bytes in memory and its handler reads them on the server thread without a
    // lock, so call serve between pulls and not while one is running.
    peer_.serve_file(archive_path());
  }

  // Members are destroyed in reverse order: peer_ stops and joins its server thread first, and
  // only then does app_ go.
  test::PullApp app_;
  test::TestPeer peer_;
};

// One path component holding what a shell would act on: a single quote, both forms of command
// substitution, double quotes and a newline. If any part of it were expanded, touch would leave a
// file named C as the trace.
const std::string kHostile = "it's $(touch C) `touch C` \"q\"\nline.vst3";

// The full successful path in one pull: two format folders, a nested vendor folder, a set-id file,
// a name hostile to shells and a folder no format knows. The identifier contains a space so that
// the request's encoding is exercised too.
TEST_F(PullTest, InstallsTheArchiveAndReportsEveryStep) {
  serve([](test::TarGz& t) {
    t.folder("VST3/").folder("VST3/Vendor/");
    // The leading 4 is the set-user-id bit, put here so that the mode check further down has
    // something to find missing.
    t.file("VST3/Vendor/Foo.vst3/Contents/x86_64-linux/Foo.so", "elf", 04755);
    t.file("VST3/Vendor/Foo.vst3/Contents/Resources/moduleinfo.json", "{}");
    t.file("VST3/Vendor/Foo.vst3/Contents/Info.plist", test::info_plist("com.vendor.foo bar"));
    t.file("VST3/" + kHostile + "/Contents/x86_64-linux/p.so", "hostile", 0644);
    t.file("VST3/" + kHostile + "/Contents/Info.plist", test::info_plist("com.vendor.foo bar"));
    t.file("CLAP/Foo.clap", "clap", 0755);
    // A top-level folder that belongs to no format is passed over: the pull still succeeds, and
    // neither the formats nor the install paths mention it.
    t.file("Waves/ignored", "w");
  });
  auto outcome = pull("com.vendor.foo bar");
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  auto* result = std::get_if<PullResult>(&outcome->value);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->bundle_identifier, "com.vendor.foo bar");
  // Formats and paths are sorted before comparing, so the test fixes their content and leaves
  // their order open.
  auto formats = result->installed_formats;
  std::sort(formats.begin(), formats.end());
  EXPECT_THAT(formats, ElementsAre("CLAP", "VST3"));
  std::vector<std::string> paths = result->install_paths;
  std::sort(paths.begin(), paths.end());
  EXPECT_THAT(paths, ElementsAre((app_.root() / "usr/local/lib/clap/Foo.clap").string(),
                                 (app_.root() / "usr/local/lib/vst3/Vendor/Foo.vst3").string(),
                                 (app_.root() / "usr/local/lib/vst3" / kHostile).string()));
  const fs::path so = app_.root() / "usr/local/lib/vst3/Vendor/Foo.vst3/Contents/x86_64-linux/Foo.so";
  EXPECT_EQ(test::read_file(so), "elf");
  EXPECT_EQ(mode_of(so) & 07000, 0u);  // no set-id bit reaches the system folder
  EXPECT_EQ(test::read_file(app_.root() / "usr/local/lib/vst3" / kHostile / "Contents/x86_64-linux/p.so"), "hostile");
  // An expanded touch would write into the working directory of whichever shell ran it; the
  // application's folder and the test's own working directory are both checked.
  EXPECT_FALSE(fs::exists(app_.dir() / "C"));
  EXPECT_FALSE(fs::exists("C"));
  EXPECT_TRUE(app_.staging_entries().empty());
  // Three bundles in two formats are installed by a single administrator run, so the user is asked
  // for a password once per pull and not once per bundle.
  EXPECT_EQ(app_.admin().runs, 1);

  // The space travels as %20. Only the plug-in route records targets and profile ids, so the
  // health request does not appear in these lists, and one entry means the archive was fetched
  // once.
  EXPECT_THAT(peer_.targets, ElementsAre("/plugin/com.vendor.foo%20bar"));
  EXPECT_THAT(peer_.profile_ids, ElementsAre("profile-1"));

  // The totals in the events count compressed bytes on the wire: with announced_length at 0 the
  // peer announces the size of the archive itself.
  const std::uint64_t total = peer_.archive.size();
  auto events = app_.events().take();
  // Eight is the fixed minimum: connecting, the first and the last download event, and five
  // closing stages. Further download events may come between, so the rest is indexed from both
  // ends, and this assertion keeps size() - 6 from running below zero.
  ASSERT_GE(events.size(), 8u);
  EXPECT_EQ(events[0], test::progress("connecting", "Connecting to source machine…", 0, 0));
  EXPECT_EQ(events[1], test::progress("downloading", "Downloading…", 0, total));
  EXPECT_EQ(events[events.size() - 6], test::progress("downloading", "Downloading…", total, total));
  std::vector<std::string> tail(events.end() - 5, events.end());
  EXPECT_THAT(tail, ElementsAre(test::progress("extracting", "Extracting archive…", 0, 0),
                                test::progress("verifying", "Verifying integrity…", 0, 0),
                                test::progress("verifying", "Sanitizing bundles…", 0, 0),
                                test::progress("installing", "Waiting for admin password…", 0, 0),
                                test::progress("done", "Done", total, total)));
}

// The pull must talk to the named machine directly: not through a proxy from the environment, not
// to wherever a redirect points, and without announcing what client it is.
TEST_F(PullTest, GoesStraightToThePeerWithoutProxyRedirectOrUserAgent) {
  serve([](test::TarGz& t) { t.file("VST3/Foo.vst3/Contents/Info.plist", test::info_plist("com.vendor.foo")); });
  int refused = 0;
  {
    // A peer that is started and destroyed again yields a port that was just free, so connecting
    // to it is refused at once.
    test::TestPeer gone;
    refused = gone.port;
  }
  // Every proxy variable names a port nobody listens on: a pull through it would fail.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(refused);
  // Clients differ in whether they read the lower or the upper case spelling, so both are set.
  const char* variables[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
  for (const char* name : variables) ::setenv(name, proxy.c_str(), 1);
  auto outcome = pull();
  // Cleared before the first assertion, because a failing ASSERT returns from the test at once and
  // would leave the variables set for the tests that follow in this process.
  for (const char* name : variables) ::unsetenv(name);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_NE(std::get_if<PullResult>(&outcome->value), nullptr);
  // Two entries because one pull makes two requests, /health and then /plugin; the peer writes
  // "none" when the header is missing.
  EXPECT_THAT(peer_.user_agents, ElementsAre("none", "none"));

  // A peer's redirect is not followed: its health answer is the answer.
  test::TestPeer elsewhere;
  // The archive is still served with status 200, so only the health answer can make this second
  // pull fail. The other peer's empty list then shows that nobody followed the Location header.
  peer_.health_status = 302;
  peer_.health_location = "http://127.0.0.1:" + std::to_string(elsewhere.port) + "/health";
  auto redirected = pull();
  ASSERT_FALSE(redirected.ok());
  EXPECT_EQ(redirected.error().rfind("Сервер на машине-источнике вернул 302 Found.", 0), 0u) << redirected.error();
  EXPECT_TRUE(elsewhere.user_agents.empty());
}

// Each archive here must be refused while unpacking or scanning, so the checks after a case ask
// for three absences: no staging folder, no install root, no administrator run. The run counter is
// never reset, so its 0 covers all the cases up to that point.
TEST_F(PullTest, RefusesHostileArchivesBeforeAnyAdministratorStep) {
  struct Case {
    const char* title;
    std::function<void(test::TarGz&)> entries;
    // Only the start of the message is compared; what follows it is left open.
    const char* error_start;
  };
  using T = test::TarGz;
  // The cases fall into four groups: names that leave the staging folder or are empty, entries
  // that are neither files nor folders, names reserved for the installation's own copies, and
  // archives in which no plug-in is found.
  const std::vector<Case> cases = {
      {"absolute", [](T& t) { t.file("/x", "a"); }, "tar unpack: /x"},
      {"dot-dot", [](T& t) { t.file("../x", "a"); }, "tar unpack: ../x"},
      {"dot-dot inside", [](T& t) { t.file("VST3/../../x", "a"); }, "tar unpack: VST3/../../x"},
      {"empty name", [](T& t) { t.file("", "a"); }, "tar unpack: entry with an empty name"},
      {"symbolic link", [](T& t) { t.add("VST3/L", T::SymLink, "", 0777, "/"); }, "tar unpack: VST3/L: symbolic link"},
      {"hard link", [](T& t) { t.add("VST3/H", T::HardLink, "", 0644, "/etc/passwd"); }, "tar unpack: VST3/H: hard link"},
      {"device", [](T& t) { t.add("VST3/D", T::CharDevice); }, "tar unpack: VST3/D: special file"},
      {"fifo", [](T& t) { t.add("VST3/F", T::Fifo); }, "tar unpack: VST3/F: special file"},
      {"link then through it",
       [](T& t) {
         // The link comes first, so a following entry written through it would land in /tmp. The
         // expected error names the link itself, which means unpacking stops before the second
         // entry is looked at.
         t.add("VST3/L", T::SymLink, "", 0777, "/tmp");
         t.file("VST3/L/x", "a");
       },
       "tar unpack: VST3/L: symbolic link"},
      // Names the installation gives its own copies beside a destination, whatever their case.
      {"the step's old copy",
       [](T& t) { t.file("VST3/R/.r9.vst3.varnoth-old/Contents/Info.plist", test::info_plist("local:1")); },
       "tar unpack: VST3/R/.r9.vst3.varnoth-old/Contents/Info.plist: named like the installation's own"},
      {"the step's new copy", [](T& t) { t.folder("VST3/Foo.vst3/Contents/.x.VARNOTH-New/"); },
       "tar unpack: VST3/Foo.vst3/Contents/.x.VARNOTH-New/: named like the installation's own"},
      {"the step's stream folder", [](T& t) { t.file("VST3/.Foo.vst3.varnoth-stream", "s"); },
       "tar unpack: VST3/.Foo.vst3.varnoth-stream: named like the installation's own"},
      {"the step's copy beside a long name", [](T& t) { t.folder("VST3/.Varnoth-Old-0123456789abcdef/"); },
       "tar unpack: VST3/.Varnoth-Old-0123456789abcdef/: named like the installation's own"},
      {"only unknown folders", [](T& t) { t.folder("Waves/").file("notes.txt", "n"); }, "archive contains no recognized plugin folders"},
      {"format folder without plug-ins", [](T& t) { t.file("VST3/readme.txt", "r"); }, "archive contains no recognized plugin folders"},
      {"no entries", [](T&) {}, "archive contains no recognized plugin folders"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    serve(c.entries);
    auto outcome = pull();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().rfind(c.error_start, 0), 0u) << outcome.error();
    EXPECT_TRUE(app_.staging_entries().empty());
    // The fixture sets this path but does not create it, so its absence shows that not even an
    // empty folder was made on the way to the refusal.
    EXPECT_FALSE(fs::exists(app_.root()));
    EXPECT_EQ(app_.admin().runs, 0);
  }
}

// The resident memory of this process in KiB, now ("VmRSS") or at its peak ("VmHWM").
long memory_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  // The callers pass the name with its colon. For a line such as "VmRSS:    5120 kB" the pointer
  // moves past "VmRSS:" and one blank, and atol skips the remaining blanks and stops at " kB",
  // giving 5120.
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  // A field the system does not report reads as 0.
  return 0;
}

// A few hundred bytes of archive holding a path 2,000 folders deep, a name too long for any
// file system, or a path too long to be installed: the pull fails within a second naming the
// bound, its memory stays within 64 MiB of where it was, nothing is installed and no staging
// is left. (The figures themselves: bench/deep_archive_bench.)
TEST_F(PullTest, RefusesArchivesThatReachTooDeepOrTooLong) {
  std::string deep = "VST3/Foo.vst3/Contents";
  for (int i = 0; i < 2000; ++i) deep += "/d";
  // Grows by 201 characters a round from 13 and stops at 4,234 after 21 rounds. Each name is 200
  // bytes, under the 255 limit, and the path is 23 levels deep, under the limit of 64, so the
  // total length is the only bound this case can hit.
  std::string long_path = "VST3/Foo.vst3";
  while (long_path.size() < 4200) long_path += "/" + std::string(200, 'p');
  struct Case {
    const char* title;
    std::string name;
    const char* error;
  } cases[] = {
      {"deep", deep + "/f", "lies deeper than 64 folders below the archive's root"},
      {"long name", "VST3/Foo.vst3/Contents/" + std::string(300, 'n'), "a name longer than 255 bytes"},
      {"long path", long_path, "its install path would be longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    serve([&](test::TarGz& t) {
      // A valid bundle comes first, so the archive would install but for the second entry, and the
      // refusal can only come from that entry's name.
      t.file("VST3/Foo.vst3/Contents/Info.plist", test::info_plist("com.vendor.foo"));
      t.file(c.name, "x");
    });
    // Shows that the input is tiny: any large use of memory or time below would come from how the
    // names are handled and not from the amount of data.
    EXPECT_LT(fs::file_size(archive_path()), 1024u);
    test::write_file("/proc/self/clear_refs", "5");  // the peak starts again from here
    // Read after the peak is reset, so that the later VmHWM minus this value is what the pull
    // added. The test peer lives in the same process and is counted as well.
    const long idle = memory_kib("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    auto outcome = pull();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().rfind("tar unpack: VST3/Foo.vst3/", 0), 0u) << outcome.error();
    EXPECT_THAT(outcome.error(), testing::HasSubstr(c.error));
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_LT(memory_kib("VmHWM:") - idle, 64 * 1024);
    EXPECT_TRUE(app_.staging_entries().empty());
    EXPECT_FALSE(fs::exists(app_.root()));
    EXPECT_EQ(app_.admin().runs, 0);
  }
}

// A bundle of 9,000 files with 200-byte names installs whole: no command of the step grows
// with the number or length of its names.
TEST_F(PullTest, InstallsABundleOfManyLongNames) {
  // With 200 bytes a name, the names alone come to 1.8 MB. Linux allows a single command argument
  // 128 KiB, so a step that listed the files in one shell line could not be started.
  constexpr int kFiles = 9000;
  // The index fills the first five characters and 195 letters follow, so every name is 200 bytes
  // and the loop below can read the index back out of it.
  auto name = [](int i) { return fmt::format("{:05d}", i) + std::string(195, 'n'); };
  serve([&](test::TarGz& t) {
    t.file("VST3/Foo.vst3/Contents/Info.plist", test::info_plist("com.vendor.foo"));
    for (int i = 0; i < kFiles; ++i) t.file("VST3/Foo.vst3/Contents/Resources/" + name(i), std::to_string(i));
  });
  auto outcome = pull();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  // Asserting that the other alternative is absent, instead of that PullResult is present, lets a
  // failure print the installation's own message.
  auto* failed = std::get_if<RecoverableInstallError>(&outcome->value);
  ASSERT_EQ(failed, nullptr) << failed->message;
  const fs::path resources = app_.root() / "usr/local/lib/vst3/Foo.vst3/Contents/Resources";
  std::size_t installed = 0;
  for (const auto& entry : fs::directory_iterator(resources)) {
    // Each file holds its index: "00042nnn..." gives "00042", which stoi reads in base ten as 42,
    // and the content must be "42". A swapped or cut file would not match.
    EXPECT_EQ(test::read_file(entry.path()), std::to_string(std::stoi(entry.path().filename().string().substr(0, 5))));
    ++installed;
  }
  // The loop only checks files that exist, so the count is what catches missing ones.
  EXPECT_EQ(installed, static_cast<std::size_t>(kFiles));
  // The step's own copies would sit beside the bundle, so any second entry here is a leftover.
  for (const auto& entry : fs::directory_iterator(app_.root() / "usr/local/lib/vst3"))
    EXPECT_EQ(entry.path().filename(), "Foo.vst3");
}

// Files and folders named beyond ASCII (accents composed and decomposed, Japanese, bytes that
// are no UTF-8 at all) install whole under exactly the archive's bytes, whatever the locale
// the application and root's tools start with.
TEST_F(PullTest, InstallsNamesBeyondAsciiAsTheirBytes) {
  const std::string bundle = "VST3/Größe/Größe.vst3/";
  // The first name is the property list the scan needs. Every other file holds its own name as its
  // content, so a file that arrives under altered bytes, or is swapped with another, shows up in
  // the comparison.
  const std::vector<std::string> names = {
      "Contents/Info.plist",
      "Contents/Resources/Présets.txt",
      "Contents/Resources/プリセット.txt",
      "Contents/Resources/Ü Presets/Init.fxp",
      "Contents/Resources/Pre\xcc\x81sets.txt",
      "Contents/Resources/bad\xff\xfe.txt",
  };
  serve([&](test::TarGz& t) {
    t.file(bundle + names[0], test::info_plist("com.vendor.foo"));
    for (std::size_t i = 1; i < names.size(); ++i) t.file(bundle + names[i], names[i]);
  });
  const fs::path installed = app_.root() / "usr/local/lib/vst3/Größe/Größe.vst3";
  // The null entry stands for LANG unset, which leaves programs in the plain C locale; the second
  // round uses a UTF-8 one.
  for (const char* lang : {static_cast<const char*>(nullptr), "C.UTF-8"}) {
    SCOPED_TRACE(lang ? lang : "LANG unset");
    test::ScopedEnv locale("LANG", lang ? std::optional<std::string>(lang) : std::nullopt);
    // LC_ALL outranks LANG, so a value inherited from the environment would make both rounds run
    // in the same locale.
    test::ScopedEnv all("LC_ALL", std::nullopt);
    // Starts each round from nothing, so files installed under the first locale cannot make the
    // second round pass.
    fs::remove_all(app_.root());
    auto outcome = pull();
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    auto* failed = std::get_if<RecoverableInstallError>(&outcome->value);
    ASSERT_EQ(failed, nullptr) << failed->message;
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(installed))
      if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(installed).string());
    // Directory order is unspecified, so both lists are sorted. The comparison is by bytes, which
    // keeps the composed and the decomposed spelling of an accent apart as two different names.
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    for (std::size_t i = 1; i < names.size(); ++i) EXPECT_EQ(test::read_file(installed / names[i]), names[i]);
  }
}

// Bundle names up to the longest a volume takes: the step's own names beside them fit however
// long the bundle's is, so each installs, and installs again over itself, leaving nothing else.
TEST_F(PullTest, InstallsBundleNamesUpToTheLongestAVolumeTakes) {
  // The lengths straddle the points where a name beside the bundle stops fitting into 255 bytes.
  // ".NAME.varnoth-stream" adds 16, so 239 just fits and 240 does not; ".NAME.varnoth-new" adds
  // 13, so 243 is the first that does not. 255 is the longest name itself.
  for (std::size_t length : {239u, 240u, 243u, 255u}) {
    SCOPED_TRACE(length);
    // The extension ".vst3" takes five of the bytes, so the whole name comes to exactly the length
    // under test.
    const std::string name = std::string(length - 5, 'n') + ".vst3";
    serve([&](test::TarGz& t) {
      t.file("VST3/" + name + "/Contents/Info.plist", test::info_plist("com.vendor.foo"));
      t.file("VST3/" + name + "/Contents/x86_64-linux/p.so", std::to_string(length));
    });
    fs::remove_all(app_.root());
    // The first round installs into an empty root; the second finds the same bundle in place and
    // has to replace it.
    for (int round = 0; round < 2; ++round) {
      auto outcome = pull();
      ASSERT_TRUE(outcome.ok()) << outcome.error();
      auto* failed = std::get_if<RecoverableInstallError>(&outcome->value);
      ASSERT_EQ(failed, nullptr) << failed->message;
      EXPECT_EQ(test::read_file(app_.root() / "usr/local/lib/vst3" / name / "Contents/x86_64-linux/p.so"),
                std::to_string(length));
      std::vector<std::string> beside;
      for (const auto& entry : fs::directory_iterator(app_.root() / "usr/local/lib/vst3"))
        beside.push_back(entry.path().filename().string());
      EXPECT_THAT(beside, ElementsAre(name));
    }
  }
}

// A process of the user's own grows a staged file in place to a sparse 2 GiB between the
// checks (in the free-space query that follows the first one): the pull fails before the
// administrator step and writes nothing to the system folders; the next pull installs at once.
TEST_F(PullTest, AFileGrownBetweenTheChecksFailsBeforeTheStep) {
  serve([](test::TarGz& t) {
    t.file("VST3/Foo.vst3/Contents/Info.plist", test::info_plist("com.vendor.foo"));
    t.file("VST3/Foo.vst3/Contents/x86_64-linux/Foo.so", "the checked code");
  });
  // The folder is made in advance so that the later is_empty has something to look at; on a
  // missing folder it would throw.
  fs::create_directories(app_.root() / "usr/local/lib/vst3");
  const std::string plenty = "echo 'Filesystem 1K-blocks Used Available Use% Mounted on'; echo '/dev/x 1 1 999999999 1% /'\n";
  // The second argument is the path df is asked about. Only a query at the install root changes
  // the file, and the varnoth-* part stands outside the quotes so that the shell expands it to the
  // current staging folder. The script then reports plenty of room, so space cannot be what stops
  // the pull.
  app_.set_df("case \"$2\" in '" + app_.root().string() + "'*) for f in '" + app_.tmp().string() +
              "'/varnoth-*/staging/VST3/Foo.vst3/Contents/x86_64-linux/Foo.so; do truncate -s 2G \"$f\"; done;; esac\n" + plenty);
  auto outcome = pull();
  // This is a plain failure and not a RecoverableInstallError: files that changed under the checks
  // are not offered for Retry, and the staging folder is removed.
  ASSERT_FALSE(outcome.ok()) << "a grown file was installed";
  EXPECT_THAT(outcome.error(), testing::MatchesRegex("the staged files changed while they were checked: .*/Foo\\.so"));
  EXPECT_EQ(app_.admin().runs, 0);
  EXPECT_TRUE(fs::is_empty(app_.root() / "usr/local/lib/vst3"));
  EXPECT_TRUE(app_.staging_entries().empty());

  // Puts back a df that only prints, or the next pull's files would be grown in the same way.
  app_.set_df(plenty);
  auto next = pull();
  ASSERT_TRUE(next.ok()) << next.error();
  ASSERT_NE(std::get_if<PullResult>(&next->value), nullptr);
  EXPECT_EQ(test::read_file(app_.root() / "usr/local/lib/vst3/Foo.vst3/Contents/x86_64-linux/Foo.so"), "the checked code");
}

TEST_F(PullTest, RefusesBodiesThatAreNotACompleteTransferArchive) {
  struct Case {
    const char* title;
    std::function<void(test::TestPeer&)> body;
    const char* error_start;
  };
  // Run-length data packs well, so the archive stays small, and nothing here depends on its exact
  // size. It is only kept as good bytes for the cases to cut up.
  test::TarGz(archive_path()).file("VST3/Foo.vst3/Contents/x", std::string(100000, 'x')).finish();
  const std::string good = test::read_file(archive_path());
  const std::vector<Case> cases = {
      {"one byte short", [&](test::TestPeer& p) { p.archive = good; p.short_by = 1; }, "download chunk: "},
      {"half the body", [&](test::TestPeer& p) { p.archive = good; p.short_by = good.size() / 2; }, "download chunk: "},
      {"not gzip", [](test::TestPeer& p) { p.archive = std::string(5000, 'x'); }, "open tar: Unrecognized archive format"},
      {"gzip of a non-tar", [&](test::TestPeer& p) {
         // A gzip header is ten bytes. The zeros behind it read as a stored block whose length and
         // its required complement disagree, so the format is recognised and decompression then
         // fails, unlike the case of plain letters.
         p.archive = good.substr(0, 10) + std::string(100, '\0');  // a gzip header before nonsense
       }, "open tar: gzip decompression failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // short_by would otherwise survive from the case before and cut the next body as well, hiding
    // the error that case is about. The archive needs no reset because every case sets it.
    peer_.short_by = 0;
    c.body(peer_);
    auto outcome = pull();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().rfind(c.error_start, 0), 0u) << outcome.error();
    EXPECT_TRUE(app_.staging_entries().empty());
    EXPECT_EQ(app_.admin().runs, 0);
  }
}

// Runs the macOS layout on this system. Of the four Extra entries only the one under Users/Shared
// is expected to be installed; the others must be missing from the disk, from the reported paths
// and from the script that root runs.
TEST_F(PullTest, TheMacosFaceLeavesOutExtrasOutsideTheirScope) {
  test::PullApp mac("darwin");
  mac.sign_in();
  mac.use_osascript_stand_in();
  serve([](test::TarGz& t) {
    t.file("VST3/Foo.vst3/Contents/Info.plist", test::info_plist("com.vendor.foo"));
    t.file("Extra/Library/LaunchDaemons/x.plist", "daemon");
    t.file("Extra/Library/evil.plist", "merge me");
    t.file("Extra/etc/x", "etc");
    t.file("Extra/Users/Shared/Vendor/presets.bin", "ok");
  });
  auto outcome = lan::transfer_client::pull_plugin(mac.app(), "127.0.0.1", peer_.port, "com.vendor.foo");
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  auto& result = std::get<PullResult>(outcome->value);
  std::vector<std::string> paths = result.install_paths;
  std::sort(paths.begin(), paths.end());
  // An extra is reported as the folder that was merged, Users/Shared/Vendor, and not as the single
  // file inside it.
  EXPECT_THAT(paths, ElementsAre((mac.root() / "Library/Audio/Plug-Ins/VST3/Foo.vst3").string(),
                                 (mac.root() / "Users/Shared/Vendor").string()));
  // Asserted before element 0 is used; it also shows that the bundle and the extra went through
  // one script.
  ASSERT_EQ(mac.admin().scripts.size(), 1u);
  const std::string& line = mac.admin().scripts[0];
  // Checks the text of the script itself, so a left-out extra is not even mentioned to root, let
  // alone copied and removed again.
  for (const char* absent : {"LaunchDaemons", "evil.plist", "/etc"}) EXPECT_EQ(line.find(absent), std::string::npos) << absent;
  // Merged from its checked copy, which is gone.
  EXPECT_EQ(test::read_file(mac.root() / "Users/Shared/Vendor/presets.bin"), "ok");
  EXPECT_EQ(test::read_file(mac.root() / "Library/Audio/Plug-Ins/VST3/Foo.vst3/Contents/Info.plist"),
            test::info_plist("com.vendor.foo"));
  EXPECT_FALSE(fs::exists(mac.root() / "Users/Shared/.Vendor.varnoth-new"));
  EXPECT_FALSE(fs::exists(mac.root() / "Library/Audio/Plug-Ins/VST3/.Foo.vst3.varnoth-stream"));
  for (const char* absent : {"Library/LaunchDaemons", "Library/evil.plist", "etc"})
    EXPECT_FALSE(fs::exists(mac.root() / absent)) << absent;
  // Only the plug-in bundle is handed to the sanitiser; the merged extra is not.
  ASSERT_EQ(mac.sanitiser().bundles.size(), 1u);
  EXPECT_EQ(mac.sanitiser().bundles[0].filename(), "Foo.vst3");
}

TEST_F(PullTest, ReportsThePeersAnswers) {
  struct Case {
    const char* title;
    std::function<void(test::TestPeer&)> setup;
    std::string error;
  };
  // A 404 from /health and a 404 from /plugin give different messages: the first advises updating
  // the source, the second passes on the peer's own text. In that text the lone byte FF is not
  // valid UTF-8 and comes out as the replacement character, EF BF BD.
  const std::vector<Case> cases = {
      {"no health route", [](test::TestPeer& p) { p.health_status = 404; },
       "Сервер на машине-источнике вернул 404 Not Found. Возможно версия Varnoth на источнике устарела — обновите её и "
       "запустите заново."},
      {"another account", [](test::TestPeer& p) { p.plugin_status = 403; p.error_body = "profile mismatch"; },
       "source returned 403 Forbidden: profile mismatch"},
      {"not recorded", [](test::TestPeer& p) { p.plugin_status = 404; p.error_body = "not \xff found"; },
       "source returned 404 Not Found: not \xEF\xBF\xBD found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // A new peer for each case, so that a status set by one cannot leak into the next.
    test::TestPeer peer;
    c.setup(peer);
    auto outcome = lan::transfer_client::pull_plugin(app_.app(), "127.0.0.1", peer.port, "com.vendor.foo");
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_TRUE(app_.staging_entries().empty());
  }
}

// A port that accepts connections and never answers: the kernel completes the handshake
// for a listening socket nobody accepts from.
class SilentPort {
 public:
  SilentPort() {
    // Close-on-exec keeps child processes, such as a df script, from inheriting the socket and
    // holding the port open.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address has port 0, so bind lets the kernel choose a free one and getsockname writes the
    // choice back into the same struct. The chain stops at the first call that fails, as each
    // depends on the one before.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port = ntohs(address.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  int port = 0;

 private:
  int fd_ = -1;
};

TEST_F(PullTest, AnUnreachablePeerGivesTheFirewallHelp) {
  // A refused port answers at once; a peer that accepts and stays silent is given up after
  // the health check's 3 s.
  struct Case {
    const char* name;
    // The function returns the port and may fill the optional, which belongs to the loop body: the
    // silent socket then stays open for the whole pull. The refused case leaves it empty, and its
    // own peer is already gone when the port is used.
    std::function<int(std::optional<SilentPort>&)> port;
    // The silent case starts at 2.9, a little under the 3 s timeout, to allow for rounding, and
    // the upper bounds leave room for a slow machine.
    double min_seconds, max_seconds;
    const char* mentions;  // in the client's error text
  } cases[] = {
      {"refused",
       [](std::optional<SilentPort>&) {
         test::TestPeer gone;
         return gone.port;
       },
       0.0, 2.0, "Couldn't connect"},
      {"silent",
       [](std::optional<SilentPort>& silent) {
         silent.emplace();
         return silent->port;
       },
       2.9, 6.0, "timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<SilentPort> silent;
    const int port = c.port(silent);
    testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    auto outcome = lan::transfer_client::pull_plugin(app_.app(), "127.0.0.1", port, "com.vendor.foo");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Collected before the first assertion, because an early return would leave stderr captured
    // for the rest of the run.
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(outcome.ok());
    const std::string prefix = "Не удалось подключиться к 127.0.0.1:" + std::to_string(port) + " (";
    EXPECT_EQ(outcome.error().rfind(prefix, 0), 0u) << outcome.error();
    const std::string first_line = outcome.error().substr(0, outcome.error().find('\n'));
    // The first line is the prefix, the client's error text and then a closing bracket and a full
    // stop. Taking off the prefix and those last two characters leaves the error alone: "...
    // (refused)." gives "refused".
    const std::string error = first_line.substr(prefix.size(), first_line.size() - prefix.size() - 2);
    // The whole message is rebuilt around the extracted error, so everything but the client's own
    // wording is compared exactly; that wording is only searched for a key phrase.
    EXPECT_EQ(outcome.error(),
              lan::transfer_client::firewall_message(platform::words_for("linux"), "127.0.0.1", port, error));
    EXPECT_EQ(log, "[transfer-client] health check failed for 127.0.0.1:" + std::to_string(port) + ": " + error + "\n");
    EXPECT_THAT(error, testing::HasSubstr(c.mentions));
    EXPECT_GE(seconds, c.min_seconds);
    EXPECT_LT(seconds, c.max_seconds);
    EXPECT_TRUE(app_.staging_entries().empty());
    EXPECT_EQ(app_.admin().runs, 0);
  }
}

// Half the body, then silence with the connection open: given up after the stall limit (2 s
// here), its staging folder removed.
TEST_F(PullTest, APeerThatFallsSilentIsGivenUp) {
  std::string code(300'000, '\0');
  std::uint32_t x = 1;
  // A simple number generator makes bytes that hardly compress, so the archive stays large enough
  // for half of it to be a real partial download. The unsigned product wraps by definition, and
  // the top byte is used because the low bits of such a generator repeat quickly.
  for (char& c : code) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  serve([&](test::TarGz& t) {
    t.file("VST3/Foo.vst3/Contents/Info.plist", test::info_plist("com.vendor.foo"));
    t.file("VST3/Foo.vst3/Contents/plug", code);
  });
  peer_.stall_after = peer_.archive.size() / 2;
  // Only the stall limit is shortened to keep the test quick; the other limits keep their
  // defaults. The number in the expected message is this limit.
  lan::transfer_client::PullLimits limits;
  limits.stall = std::chrono::seconds(2);
  const auto started = std::chrono::steady_clock::now();
  auto outcome = lan::transfer_client::pull_plugin_within(app_.app(), "127.0.0.1", peer_.port, "com.vendor.foo", limits);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "download chunk: nothing received from the source for 2 s");
  EXPECT_GE(seconds, 2.0);
  EXPECT_LT(seconds, 6.0);
  EXPECT_TRUE(app_.staging_entries().empty());
  EXPECT_EQ(app_.admin().runs, 0);
}

// Each face names its own firewall and where it is set; the rest of the help is the same.
TEST_F(PullTest, FirewallHelpTextOfEachFace) {
  const std::vector<std::string> macos = {
      "Не удалось подключиться к 10.0.0.2:17847 (refused).",
      "",
      "Чаще всего причина — macOS Firewall на машине-источнике блокирует входящие соединения для Varnoth.",
      "",
      "На машине-источнике:",
      "  1. Откройте Varnoth",
      "  2. Перейдите на вкладку Compare",
      "  3. Если сверху появилась жёлтая плашка «Other machines can't reach this one» — нажмите Open Firewall Settings",
      "  4. В System Settings разрешите Varnoth принимать входящие соединения",
      "",
      "Если плашки нет, проверьте: обе машины в одной Wi-Fi сети, на роутере не включена изоляция клиентов, и "
      "Varnoth запущен.",
  };
  // The Linux text is the macOS text with three lines replaced, counted from 0: the cause (2) and
  // the third and fourth instructions (7 and 8). A change to any other line must therefore apply
  // to both faces.
  std::vector<std::string> linux_lines = macos;
  linux_lines[2] = "Чаще всего причина — брандмауэр на машине-источнике блокирует входящие соединения для Varnoth.";
  linux_lines[7] =
      "  3. Если сверху появилась жёлтая плашка «Other machines can't reach this one» — входящие соединения до "
      "Varnoth не доходят";
  linux_lines[8] = "  4. Разрешите в брандмауэре машины-источника входящие TCP-соединения на порт 17847";
  const struct {
    const char* face;
    const std::vector<std::string>& lines;
  } cases[] = {{"darwin", macos}, {"linux", linux_lines}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.face);
    const std::string text =
        lan::transfer_client::firewall_message(platform::words_for(c.face), "10.0.0.2", 17847, "refused");
    std::string expected;
    // Joins the lines with newlines and leaves none at the end. The test for an empty string is
    // true only for the first line, which is itself not empty, so the blank lines later on keep
    // their newline.
    for (const auto& line : c.lines) expected += (expected.empty() ? "" : "\n") + line;
    EXPECT_EQ(text, expected);
    // Looks for the words themselves, so a macOS term that slips into the Linux text is named in
    // the failure and not merely shown as a long difference.
    if (std::string_view(c.face) == "linux") {
      for (const char* mac_word : {"macOS", "System Settings", "Open Firewall Settings", "Finder"})
        EXPECT_EQ(text.find(mac_word), std::string::npos) << mac_word;
    }
  }
}

TEST_F(PullTest, RefusesAnythingButADottedIpv4AddressFirst) {
  // This application has no sign-in, yet the error must be about the address: the address is
  // checked before the stored account is read.
  test::PullApp signed_out;
  // The list covers values that a looser parser would take: the unspecified address, a port or
  // slash at the end, a leading blank, a leading zero, a number above 255, IPv6 and a host name.
  for (const char* ip : {"", "0.0.0.0", "host/x?", "a@b", "1.2.3", "1.2.3.4:80", "::1", " 1.2.3.4", "01.2.3.4",
                         "1.2.3.4/", "256.1.1.1", "localhost"}) {
    auto outcome = lan::transfer_client::pull_plugin(signed_out.app(), ip, 17847, "com.vendor.foo");
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "invalid targetIp: " + core::Json(ip).dump()) << ip;
    EXPECT_TRUE(signed_out.staging_entries().empty());
  }
}

TEST_F(PullTest, NeedsAStoredSignIn) {
  test::PullApp signed_out;
  EXPECT_EQ(lan::transfer_client::pull_plugin(signed_out.app(), "127.0.0.1", peer_.port, "x").error(),
            "not authenticated");
  // A stored profile without a token is a different state from no sign-in at all and has its own
  // message.
  test::PullApp no_token;
  no_token.sign_in(std::nullopt);
  EXPECT_EQ(lan::transfer_client::pull_plugin(no_token.app(), "127.0.0.1", peer_.port, "x").error(), "no token");
  // Neither pull got as far as asking the peer for a plug-in.
  EXPECT_TRUE(peer_.targets.empty());
  EXPECT_TRUE(signed_out.staging_entries().empty());
}

// Four times the announced size must be free on the staging volume, where the archive goes;
// the system volume is not asked.
TEST_F(PullTest, TheStagingVolumeMustHoldFourTimesTheArchive) {
  const std::string head = "echo 'Filesystem 1K-blocks Used Available Use% Mounted on'\n";
  // Builds a df script that answers by path: anything below a tmp folder gets the given size,
  // converted from MiB to the 1K blocks df prints, so 1000 becomes 1024000; every other path gets
  // the second line.
  auto staging_volume = [&](std::uint64_t mib, const std::string& rest) {
    return head + "case \"$2\" in */tmp/*) echo \"/dev/t 1 1 " + std::to_string(mib * 1024) +
           " 1% /tmp\";; *) echo '" + rest + "';; esac\n";
  };
  // The check passed: the peer then sends 1000 bytes of the 300 MiB it announced.
  const std::string cut_short = "download chunk: transfer closed with 314571800 bytes remaining to read";
  struct Case {
    const char* title;
    std::string df;
    std::string error;
  };
  // Four times 300 MiB is 1200: 1000 is refused, and exactly 1200 passes, so the bound is
  // inclusive. When df fails or prints too few fields the amount is unknown, and the pull goes
  // ahead, which shows as the later cut-short error.
  const std::vector<Case> cases = {
      {"staging volume short", staging_volume(1000, "/dev/x 1 1 999999999 1% /"),
       "Недостаточно места на диске. Требуется ~1200 MB, доступно 1000 MB."},
      {"exactly enough, the system volume full", staging_volume(1200, "/dev/x 1 1 0 100% /"), cut_short},
      {"df prints three fields", head + "echo '/dev/x 1 1'\n", cut_short},
      {"df fails", "exit 1\n", cut_short},
  };
  peer_.archive = std::string(1000, 'x');
  peer_.announced_length = 314572800;  // 300 MiB
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    app_.set_df(c.df);
    auto outcome = pull();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_TRUE(app_.staging_entries().empty());
  }
}

// A 12 MiB bundle packs into a few KiB: the room is asked for what was unpacked, and its
// lack is recoverable once room is made.
TEST_F(PullTest, TheInstallRootMustHoldTheUnpackedFiles) {
  {
    test::TarGz tar(archive_path(), true, 9);
    tar.file("VST3/Foo.vst3/Contents/Info.plist", test::info_plist("com.vendor.foo"));
    // 12 << 20 is 12,582,912 bytes of zeros, the figure that the expected message rounds to 12 MB.
    tar.zeros("VST3/Foo.vst3/Contents/x86_64-linux/Foo.so", 12ull << 20);
    tar.finish();
  }
  peer_.serve_file(archive_path());
  // Confirms that the archive is far smaller than what it unpacks to, so a requirement of 12 MB
  // can only come from the unpacked files.
  ASSERT_LT(peer_.archive.size(), 100'000u);
  fs::create_directories(app_.root());
  // Only a query whose path ends in /root gets 8192 blocks, which is 8 MB; the staging volume
  // reports plenty, so the download and the unpacking go through.
  app_.set_df("echo 'Filesystem 1K-blocks Used Available Use% Mounted on'\n"
              "case \"$2\" in */root) echo '/dev/r 1 1 8192 1% /r';; *) echo '/dev/x 1 1 999999999 1% /';; esac\n");
  auto outcome = pull();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  auto* short_of = std::get_if<RecoverableInstallError>(&outcome->value);
  ASSERT_NE(short_of, nullptr);
  EXPECT_EQ(short_of->message, "Недостаточно места на диске. Требуется ~12 MB, доступно 8 MB.");
  EXPECT_EQ(app_.admin().runs, 0);
  EXPECT_FALSE(fs::exists(app_.root() / "usr/local/lib/vst3/Foo.vst3"));

  app_.set_df("echo 'Filesystem 1K-blocks Used Available Use% Mounted on'; echo '/dev/x 1 1 999999999 1% /'\n");
  // The staging path is read from the first outcome, which must stay alive until Retry has taken
  // it. Nothing is fetched again: the kept files are installed and the staging folder goes away.
  auto retried = lan::transfer_client::retry_install_from_staging(app_.app(), short_of->staging_path, "com.vendor.foo");
  ASSERT_TRUE(retried.ok()) << retried.error();
  EXPECT_NE(std::get_if<PullResult>(&retried->value), nullptr);
  EXPECT_EQ(fs::file_size(app_.root() / "usr/local/lib/vst3/Foo.vst3/Contents/x86_64-linux/Foo.so"), 12ull << 20);
  EXPECT_TRUE(app_.staging_entries().empty());
}

// The free-space check refuses once the checked stream is counted too: the staging folder kept
// for Retry keeps no stream (nor the step's script) beside the staged files, and Retry installs.
TEST_F(PullTest, ARefusalForSpaceKeepsNoStream) {
  serve([](test::TarGz& t) {
    t.file("VST3/Foo.vst3/Contents/Info.plist", test::info_plist("com.vendor.foo"));
    t.file("VST3/Foo.vst3/Contents/x86_64-linux/Foo.so", "code");
  });
  fs::create_directories(app_.root());
  const std::string head = "echo 'Filesystem 1K-blocks Used Available Use% Mounted on'\n";
  const std::string plenty = "echo '/dev/x 1 1 999999999 1% /'\n";
  // The script reports a shortage only while an install.tar exists in a staging folder, so a query
  // made before the stream is written passes and one made after it is refused. If the pattern
  // matches nothing it stays literal, the existence test fails, and the plentiful line is printed.
  app_.set_df(head + "case \"$2\" in '" + app_.root().string() + "'*) for f in '" + app_.tmp().string() +
              "'/varnoth-*/install.tar; do [ -e \"$f\" ] && echo '/dev/r 1 1 1 1% /r' && exit 0; done;; esac\n" + plenty);
  auto outcome = pull();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  auto* short_of = std::get_if<RecoverableInstallError>(&outcome->value);
  ASSERT_NE(short_of, nullptr);
  EXPECT_EQ(short_of->message.rfind("Недостаточно места на диске. Требуется ~", 0), 0u) << short_of->message;
  EXPECT_EQ(app_.admin().runs, 0);
  std::vector<std::string> kept;
  // Lists what the refusal left for Retry: the downloaded archive and the unpacked files, and
  // nothing that the step had prepared.
  for (const auto& entry : fs::directory_iterator(short_of->staging_path)) kept.push_back(entry.path().filename().string());
  std::sort(kept.begin(), kept.end());
  EXPECT_THAT(kept, ElementsAre("source.tar.gz", "staging"));

  app_.set_df(head + plenty);
  auto retried = lan::transfer_client::retry_install_from_staging(app_.app(), short_of->staging_path, "com.vendor.foo");
  ASSERT_TRUE(retried.ok()) << retried.error();
  EXPECT_NE(std::get_if<PullResult>(&retried->value), nullptr);
  EXPECT_EQ(test::read_file(app_.root() / "usr/local/lib/vst3/Foo.vst3/Contents/x86_64-linux/Foo.so"), "code");
  EXPECT_TRUE(app_.staging_entries().empty());
}

// Counts the inodes open to an ordinary user, which is what bounds the number of new files and
// folders. A failed query reads as 0.
std::uint64_t free_inodes(const fs::path& folder) {
  struct statvfs vfs {};
  return ::statvfs(folder.c_str(), &vfs) == 0 ? vfs.f_favail : 0;
}

// The entries below `folder`, relative, in order.
std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    out.push_back(entry.path().lexically_relative(folder).string());
  // Sorted, so that two listings of an unchanged folder compare equal whatever order the directory
  // gives.
  std::sort(out.begin(), out.end());
  return out;
}

// A plug-in volume with room for the bytes but not for the files (a bundle of 1,500 small
// files, a volume that takes 400): the pull is refused before the step with a message of one
// line, and Retry installs once the volume takes them. Filled behind the check's back (the
// stand-in pkexec takes all but 20 of its files first), root's unpack fails at its first
// failure: a message of a few lines, nothing of the step left, and the next pull installs.
TEST_F(PullTest, AVolumeShortOfFilesIsRefusedBeforeTheStep) {
  if (!test::private_mounts()) GTEST_SKIP() << "needs a mount namespace of its own (run as root)";
  constexpr int kFiles = 1500;
  serve([&](test::TarGz& t) {
    t.file("VST3/Foo.vst3/Contents/Info.plist", test::info_plist("com.vendor.foo"));
    for (int i = 0; i < kFiles; ++i) t.file(fmt::format("VST3/Foo.vst3/Contents/Resources/{:04d}.txt", i), "r");
  });
  fs::create_directories(app_.root());
  // The volume has 200 MB for 1,500 one-byte files but only 400 inodes, so the number of files is
  // the only thing that can run out.
  ASSERT_EQ(::mount("tmpfs", app_.root().c_str(), "tmpfs", 0, "size=200m,nr_inodes=400,mode=0755"), 0);
  const fs::path plugins = app_.root() / "usr/local/lib/vst3";
  // Made after the mount, which would otherwise hide it. The free inodes are then counted with
  // these folders already in place, so the figure matches what the check sees.
  fs::create_directories(plugins);
  const std::uint64_t avail = free_inodes(app_.root());
  auto outcome = pull();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  auto* short_of = std::get_if<RecoverableInstallError>(&outcome->value);
  ASSERT_NE(short_of, nullptr);
  // The 1,500 text files, Info.plist and the folders Foo.vst3, Contents and Resources make 1,504
  // entries; the message asks for 2 more, 1,506 in all.
  EXPECT_EQ(short_of->message, fmt::format("Недостаточно места на диске для файлов. Требуется {} файлов и папок, "
                                           "доступно {}.",
                                           kFiles + 4 + 2, avail));
  EXPECT_EQ(app_.admin().runs, 0);
  EXPECT_TRUE(fs::is_empty(plugins));

  // A remount changes the limit and keeps the content, so Retry finds the same volume with more
  // inodes.
  ASSERT_EQ(::mount("tmpfs", app_.root().c_str(), "tmpfs", MS_REMOUNT, "size=200m,nr_inodes=4000"), 0);
  auto retried = lan::transfer_client::retry_install_from_staging(app_.app(), short_of->staging_path, "com.vendor.foo");
  ASSERT_TRUE(retried.ok()) << retried.error();
  EXPECT_NE(std::get_if<PullResult>(&retried->value), nullptr);
  EXPECT_EQ(test::read_file(plugins / "Foo.vst3/Contents/Resources/1499.txt"), "r");
  // Takes the bundle away again, so the next pull has to create every file anew on the volume that
  // is about to be filled.
  fs::remove_all(plugins / "Foo.vst3");

  test::write_script(app_.dir() / "bin/pkexec", "i=0; while : > '" + app_.root().string() + "/fill'$i 2>/dev/null; do i=$((i+1)); "
                     "done; j=0; while [ $j -lt 20 ]; do rm -f '" + app_.root().string() + "/fill'$j; j=$((j+1)); done\n"
                     "exec \"$@\"\n");
  app_.platform().tools.pkexec = (app_.dir() / "bin/pkexec").string();
  // The step made with false goes through tools.pkexec, so the script above runs just before
  // root's work and after the free-space check has passed.
  app_.use_admin(platform::linux_os::make_admin_step(false));
  const auto before = tree(plugins);
  auto filled = pull();
  ASSERT_TRUE(filled.ok()) << filled.error();
  auto* failed = std::get_if<RecoverableInstallError>(&filled->value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message.rfind("Установка не удалась: ", 0), 0u) << failed->message;
  EXPECT_THAT(failed->message, testing::HasSubstr("No space left on device"));
  // Root's unpack could fail once for each of about 1,500 files; the limits on lines and bytes
  // make sure that such a flood does not reach the user.
  EXPECT_LE(std::count(failed->message.begin(), failed->message.end(), '\n'), 4) << failed->message;
  EXPECT_LE(failed->message.size(), 1100u);
  EXPECT_EQ(tree(plugins), before);

  for (const auto& entry : fs::directory_iterator(app_.root()))
    if (entry.path().filename().string().rfind("fill", 0) == 0) fs::remove(entry.path());
  // Back to the step that does not use the pkexec script, which would fill the volume again.
  app_.use_admin(platform::linux_os::make_admin_step(true));
  auto next = pull();
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_NE(std::get_if<PullResult>(&next->value), nullptr);
  EXPECT_EQ(test::read_file(plugins / "Foo.vst3/Contents/Resources/1499.txt"), "r");
  ::umount(app_.root().c_str());
}

// Blanks and tabs both separate fields and a carriage return is tolerated. A missing line or
// field, a word, a negative number, bytes that are not UTF-8 and a number beyond 64 bits all give
// no value instead of 0, since callers treat an unknown amount differently from a full disk.
TEST(DfOutput, TakesTheFourthFieldOfTheSecondLine) {
  struct Case {
    std::string out;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"Filesystem 1K-blocks Used Available Use% Mounted on\n/dev/sda1 100 50 1024 5% /\n", 1024 * 1024},
      {"h\r\n/dev/sda1   100\t50   7 5% /\r\n", 7 * 1024},
      {"h\n/dev/sda1 100 50\n", std::nullopt},
      {"h\n/dev/sda1 100 50 lots 5% /\n", std::nullopt},
      {"h\n/dev/sda1 100 50 -1 5% /\n", std::nullopt},
      {"only one line", std::nullopt},
      {"h\n/dev/\xff 1 1 1 1% /\n", std::nullopt},
      {"h\n/dev/x 1 1 99999999999999999999999 1% /\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lan::transfer_client::parse_df_output(c.out), c.bytes) << c.out;
}

// Zeros shrink about a thousandfold, so this makes archives whose unpacked size has little to do
// with what is sent. Level 1 is the quick default; level 9 is for a test that needs the archive
// itself as small as possible.
void serve_plugin_with_zeros(test::TestPeer& peer, const fs::path& file, std::uint64_t zeros, int level = 1) {
  {
    test::TarGz tar(file, true, level);
    tar.file("VST3/Foo.vst3/Contents/Info.plist", test::info_plist("com.vendor.foo"));
    tar.zeros("VST3/Foo.vst3/Contents/bomb", zeros);
    tar.finish();
  }
  peer.serve_file(file);
}

// The refusal of a pull that the volume's reserve stops, whatever its figures.
constexpr const char* kReserveRefusal =
    "Недостаточно места на диске\\. Требуется ~[0-9]+ MB, доступно [0-9]+ MB \\(с запасом 64 MB, который остаётся "
    "свободным на томе временных файлов\\)\\.";

std::uint64_t free_mib(const fs::path& folder) {
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0) return 0;
  // Uses the blocks open to ordinary users and widens them before multiplying: 204,800 blocks of
  // 4096 bytes are 800 MiB. The shift comes after the product and rounds down.
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize >> 20;
}

// The temporary folder on an 800 MiB volume, measured by the real df: a small plug-in is
// pulled, an archive announced at more than a quarter of the free space is refused with the
// figures, and a compression bomb stops where the small reserve begins. Nothing stays behind.
TEST_F(PullTest, PullsThroughASmallStagingVolume) {
  if (!test::private_mounts()) GTEST_SKIP() << "needs a mount namespace of its own (run as root)";
  ASSERT_EQ(::mount("tmpfs", app_.tmp().c_str(), "tmpfs", 0, "size=800m,mode=0755"), 0);
  // Swaps the fixture's script for the system's df, so the figures come from the mounted volume.
  app_.platform().tools.df = "df";
  const std::uint64_t free_before = free_mib(app_.tmp());
  ASSERT_GE(free_before, 799u);
  struct Case {
    const char* title;
    std::uint64_t zeros;
    std::size_t announced;  // 0: the body's size
    std::string error;      // empty: the pull succeeds
  };
  // The second case is refused by its announcement alone, 4 times 300 being more than the volume
  // holds. The bomb announces its small true size and passes that check, so it can only be stopped
  // while it unpacks.
  const std::vector<Case> cases = {
      {"a 64 KiB plug-in", 64 << 10, 0, ""},
      {"an announced 300 MiB", 64 << 10, 300u << 20,
       fmt::format("Недостаточно места на диске. Требуется ~1200 MB, доступно {} MB.", free_before)},
      {"a bomb", 1ull << 30, 0, kReserveRefusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // The served archive lies beside the mounted folder and not in it, so writing it does not
    // change the free space being measured.
    serve_plugin_with_zeros(peer_, app_.dir() / "served.tar.gz", c.zeros);
    peer_.announced_length = c.announced;
    auto outcome = pull();
    if (c.error.empty()) {
      ASSERT_TRUE(outcome.ok()) << outcome.error();
      EXPECT_NE(std::get_if<PullResult>(&outcome->value), nullptr);
      EXPECT_EQ(fs::file_size(app_.root() / "usr/local/lib/vst3/Foo.vst3/Contents/bomb"), c.zeros);
    } else if (c.error == kReserveRefusal) {
      ASSERT_FALSE(outcome.ok());
      EXPECT_THAT(outcome.error(), testing::MatchesRegex(kReserveRefusal));
    } else {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(), c.error);
    }
    EXPECT_TRUE(app_.staging_entries().empty());
    // Compared for equality with the first reading: each case, the successful one included, must
    // give back all the space it took.
    EXPECT_EQ(free_mib(app_.tmp()), free_before);
  }
  // Only the small plug-in got as far as the administrator step.
  EXPECT_EQ(app_.admin().runs, 1);
  ::umount(app_.tmp().c_str());
}

// Two compression bombs pulled at once (1 MiB packing 1 GiB each) onto an 800 MiB volume:
// together they leave it its one reserve (its free space, sampled meanwhile, never falls much
// below it), both are refused with the figures, and a plug-in pulled after them has its room.
TEST_F(PullTest, PullsSideBySideLeaveTheVolumeOneReserve) {
  if (!test::private_mounts()) GTEST_SKIP() << "needs a mount namespace of its own (run as root)";
  ASSERT_EQ(::mount("tmpfs", app_.tmp().c_str(), "tmpfs", 0, "size=800m,mode=0755"), 0);
  app_.platform().tools.df = "df";
  const std::uint64_t free_before = free_mib(app_.tmp());
  serve_plugin_with_zeros(peer_, app_.dir() / "served.tar.gz", 1ull << 30, 9);
  ASSERT_LT(peer_.archive.size(), 2u << 20);

  std::atomic<bool> pulling{true};
  // A plain variable, written by the sampler alone and read here only after join, which makes the
  // last value visible.
  std::uint64_t least_free = free_before;
  std::thread sampler([&] {
    while (pulling) {
      least_free = std::min(least_free, free_mib(app_.tmp()));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The async policy forces a thread for each pull; a deferred one would run inside get, one after
  // the other, and the two would never compete for the space.
  auto one = std::async(std::launch::async, [&] { return pull(); });
  auto two = std::async(std::launch::async, [&] { return pull(); });
  auto first = one.get();
  auto second = two.get();
  pulling = false;
  sampler.join();
  for (const auto* outcome : {&first, &second}) {
    ASSERT_FALSE(outcome->ok());
    EXPECT_THAT(outcome->error(), testing::MatchesRegex(kReserveRefusal));
  }
  EXPECT_GE(least_free, 60u) << "the reserve is 64 MB, less what is in flight";
  EXPECT_TRUE(app_.staging_entries().empty());
  EXPECT_EQ(free_mib(app_.tmp()), free_before);

  // The peer's archive is replaced only now that both downloads have ended, because its handler
  // reads it without a lock. The pull that follows shows that the refused ones hold no room back.
  serve_plugin_with_zeros(peer_, app_.dir() / "served.tar.gz", 64 << 10);
  auto after = pull();
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_NE(std::get_if<PullResult>(&after->value), nullptr);
  ::umount(app_.tmp().c_str());
}

// A 2 TiB volume with little left, as its free-space query reports it: its size takes no share
// of what a pull may use, and only the small reserve stays out of reach.
TEST_F(PullTest, PullsOntoALargeVolumeWithLittleLeft) {
  struct Case {
    std::uint64_t free_mib;
    std::string error;  // empty: the pull succeeds
  } cases[] = {
      {300, ""},
      {40, "Недостаточно места на диске. Требуется ~65 MB, доступно 40 MB (с запасом 64 MB, который остаётся свободным "
           "на томе временных файлов)."},
  };
  serve_plugin_with_zeros(peer_, app_.dir() / "served.tar.gz", 64 << 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free_mib);
    // 2147483648 blocks of 1 KiB are 2 TiB. Only the fourth field varies: 300 MiB is enough for
    // the small plug-in, while 40 MiB is already below the 64 MB reserve.
    app_.set_df("echo 'Filesystem 1K-blocks Used Available Use% Mounted on'\n"
                "echo \"/dev/big 2147483648 2147176448 " + std::to_string(c.free_mib * 1024) + " 100% /\"\n");
    auto outcome = pull();
    if (c.error.empty()) {
      ASSERT_TRUE(outcome.ok()) << outcome.error();
      EXPECT_NE(std::get_if<PullResult>(&outcome->value), nullptr);
    } else {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(), c.error);
    }
    EXPECT_TRUE(app_.staging_entries().empty());
  }
}

// The texts are compared as dumped and not as parsed objects, because only that shows the order of
// the keys.
TEST(PullOutcomeRecord, WritesItsKindFirst) {
  PullOutcome success{PullResult{"id", {"VST3"}, {"/a"}}};
  EXPECT_EQ(core::to_json(success).dump(),
            R"({"kind":"success","bundle_identifier":"id","installed_formats":["VST3"],"install_paths":["/a"]})");
  PullOutcome failed{RecoverableInstallError{"/tmp/varnoth-x", "id", "m"}};
  EXPECT_EQ(core::to_json(failed).dump(),
            R"({"kind":"recoverable_install_error","staging_path":"/tmp/varnoth-x","bundle_identifier":"id","message":"m"})");
}

}  // namespace

namespace {

TEST_F(PullTest, TheCommandsAnswerAsThePageReadsThem) {
  serve([](test::TarGz& t) { t.file("VST3/Foo.vst3/Contents/Info.plist", test::info_plist("a b")); });
  core::CommandTable table;
  lan::register_commands(table);
  // Flattens an answer to one string, marking failures with "error: ", so that each call below can
  // be checked in a single comparison.
  auto call = [&](const char* name, const core::Json& args) {
    auto answer = table.find(name)->call(app_.app(), args);
    return answer.ok() ? answer->text() : "error: " + answer.error();
  };
  EXPECT_EQ(call("pull_plugin", {{"targetIp", "127.0.0.1"}, {"targetPort", static_cast<unsigned>(peer_.port)}, {"bundleIdentifier", "a b"}}),
            R"({"kind":"success","bundle_identifier":"a b","installed_formats":["VST3"],"install_paths":[")" +
                (app_.root() / "usr/local/lib/vst3/Foo.vst3").string() + R"("]})");
  // 70000 is above 65535, the highest port, so the call fails while its arguments are read.
  EXPECT_EQ(call("pull_plugin", {{"targetIp", "127.0.0.1"}, {"targetPort", 70000u}, {"bundleIdentifier", "a"}})
                .rfind("error: invalid args `targetPort` for command `pull_plugin`: ", 0),
            0u);
  // The temporary folder itself exists but is no staging folder of a pull. Retry must turn it
  // down, and the check that follows makes sure it was not cleaned away as one.
  EXPECT_EQ(call("pull_retry_install", {{"stagingPath", app_.tmp().string()}, {"bundleIdentifier", "a"}}),
            "error: Staging directory не найдена — staging был очищен. Повторите Pull с начала.");
  EXPECT_TRUE(fs::exists(app_.tmp()));
}

}  // namespace
