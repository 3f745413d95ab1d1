// A process of the user's own that swaps staged entries, the checked stream or the step's
// script after the pull's checks and before the administrator step runs, on the Linux face,
// through the direct root step and through a stand-in pkexec that runs the line as root with
// PKEXEC_UID set (the pulling application then runs as that user). Root reads only the stream
// and the script, with the user's rights, each at most its checked size and without waiting:
// whatever is swapped in, the pull installs the checked bundle whole or fails with the install
// error, installs no link and nothing of another tree, answers at once and leaves no process
// behind. Installed modes lose group and other write and the set-id and sticky bits.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "lan/archive_fixture.h"
#include "lan/pull_fixture.h"

namespace fs = std::filesystem;
using lan::transfer_client::PullResult;
using lan::transfer_client::RecoverableInstallError;

namespace {

constexpr uid_t kUser = 65534;  // the user the pkexec path pulls as

// Runs `swap` in a process of its own (of the pulling user) just before the step it wraps.
class RacingStep final : public platform::AdminStep {
 public:
  RacingStep(std::unique_ptr<platform::AdminStep> inner, std::function<void()> swap)
      : inner_(std::move(inner)), swap_(std::move(swap)) {}
  core::Result<platform::AdminRun> run(const platform::Tools& tools, const std::string& line) override {
    if (swap_) {
      pid_t racer = ::fork();
      if (racer == 0) {
        swap_();
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(racer, &status, 0);
    }
    return inner_->run(tools, line);
  }

 private:
  std::unique_ptr<platform::AdminStep> inner_;
  std::function<void()> swap_;
};

// The pulling application's effective user for a while; its real and saved user stay root, so
// that a stand-in pkexec can become root as the real one would.
class AsUser {
 public:
  explicit AsUser(uid_t user) { EXPECT_EQ(::setresuid(0, user, 0), 0); }
  ~AsUser() { EXPECT_EQ(::setresuid(0, 0, 0), 0); }
};

struct Entry {
  std::string content;  // "/" for a folder, "-> TARGET" for a link
  mode_t mode;
  uid_t owner;
};

// Every entry below `root`, relative.
std::map<std::string, Entry> tree(const fs::path& root) {
  std::map<std::string, Entry> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string content = S_ISDIR(st.st_mode)   ? "/"
                          : S_ISLNK(st.st_mode) ? "-> " + fs::read_symlink(it->path()).string()
                                                : test::read_file(it->path());
    out[fs::relative(it->path(), root).string()] = {content, st.st_mode & 07777, st.st_uid};
  }
  return out;
}

const std::string kId = "com.vendor.foo";

// The bundle as served: modes 600, 644 and 755, and a space in a name.
void write_bundle(const fs::path& archive) {
  test::TarGz tar(archive);
  tar.folder("VST3/Foo.vst3/", 0755);
  tar.folder("VST3/Foo.vst3/Contents/", 0755);
  tar.file("VST3/Foo.vst3/Contents/Info.plist", test::info_plist(kId), 0644);
  tar.folder("VST3/Foo.vst3/Contents/x86_64-linux/", 0755);
  tar.file("VST3/Foo.vst3/Contents/x86_64-linux/Foo.so", "\x7f" "ELF the checked code", 0755);
  tar.folder("VST3/Foo.vst3/Contents/Resources/", 0755);
  tar.file("VST3/Foo.vst3/Contents/Resources/private key.txt", "the checked key", 0600);
  tar.file("VST3/Foo.vst3/Contents/Resources/doc.txt", "the checked doc", 0644);
  tar.finish();
}

// The processes whose parent this process is (it is their subreaper, so the step's orphans
// come back to it), other than `known`.
std::set<pid_t> children_but(const std::set<pid_t>& known) {
  std::set<pid_t> out;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::istringstream ids(test::read_file(task.path() / "children"));
    for (pid_t pid; ids >> pid;)
      if (!known.count(pid)) out.insert(pid);
  }
  return out;
}

// A FIFO at `path` held open by a writer (a process of its own, its id written to `pid_file`)
// that pours bytes into it without end, or never writes at all.
void fifo(const fs::path& path, const fs::path& pid_file, bool pours) {
  ::unlink(path.c_str());
  ::mkfifo(path.c_str(), 0600);
  pid_t feeder = ::fork();
  if (feeder == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    std::string chunk(65536, 'x');
    while (fd >= 0 && (pours ? ::write(fd, chunk.data(), chunk.size()) > 0 : ::pause() != 0)) {
    }
    ::_exit(0);
  }
  test::write_file(pid_file, std::to_string(feeder));
}

TEST(AdminRace, InstallsWhatWasCheckedOrNothing) {
  REQUIRE_PRIVATE_NETWORK();
  if (::geteuid() != 0) GTEST_SKIP() << "runs the administrator step as root";
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Swap {
    const char* title;
    // Given the staging folder, a tree the staging never held and a file for a feeder's id.
    std::function<void(const fs::path& staging, const fs::path& other, const fs::path& feeder)> swap;
    // Why the installation fails; none when the checked bundle is installed.
    const char* reason = nullptr;
  };
  auto bundle = [](const fs::path& staging) { return staging / "staging/VST3/Foo.vst3"; };
  const char* link_refused = "Too many levels of symbolic links";
  const char* stream_changed = "the checked files changed before they were installed";
  const char* script_changed = "the installation script changed before it ran";
  const std::vector<Swap> swaps = {
      {"nothing swapped", nullptr},
      // Root never reads the staged files: what was checked is in the stream.
      {"a file for a link to /etc/shadow",
       [&](const fs::path& staging, const fs::path&, const fs::path&) {
         const fs::path code = bundle(staging) / "Contents/x86_64-linux/Foo.so";
         ::unlink(code.c_str());
         ::symlink("/etc/shadow", code.c_str());
       }},
      {"a folder for a link to another tree",
       [&](const fs::path& staging, const fs::path& other, const fs::path&) {
         const fs::path resources = bundle(staging) / "Contents/Resources";
         ::rename(resources.c_str(), (bundle(staging) / "aside").c_str());
         ::symlink(other.c_str(), resources.c_str());
       }},
      {"a file for another file",
       [&](const fs::path& staging, const fs::path& other, const fs::path&) {
         ::rename((other / "doc.txt").c_str(), (bundle(staging) / "Contents/Resources/doc.txt").c_str());
       }},
      {"a file for a FIFO fed without end",
       [&](const fs::path& staging, const fs::path&, const fs::path& feeder) {
         fifo(bundle(staging) / "Contents/Resources/doc.txt", feeder, true);
       }},
      {"a file for a FIFO that nobody writes to",
       [&](const fs::path& staging, const fs::path&, const fs::path& feeder) {
         fifo(bundle(staging) / "Contents/Resources/doc.txt", feeder, false);
       }},
      // What root reads, it reads with the user's rights, bounded and without waiting.
      {"the stream for a link to /etc/shadow",
       [](const fs::path& staging, const fs::path&, const fs::path&) {
         ::unlink((staging / "install.tar").c_str());
         ::symlink("/etc/shadow", (staging / "install.tar").c_str());
       },
       link_refused},
      {"the stream for one of the same size with other content",
       [](const fs::path& staging, const fs::path&, const fs::path&) {
         std::string stream = test::read_file(staging / "install.tar");
         const auto at = stream.find("the checked key");
         stream.replace(at, 3, "THE");
         ::unlink((staging / "install.tar").c_str());
         test::write_file(staging / "install.tar", stream);
       },
       stream_changed},
      {"the stream for a FIFO fed without end",
       [](const fs::path& staging, const fs::path&, const fs::path& feeder) { fifo(staging / "install.tar", feeder, true); },
       stream_changed},
      {"the stream for a FIFO that nobody writes to",
       [](const fs::path& staging, const fs::path&, const fs::path& feeder) { fifo(staging / "install.tar", feeder, false); },
       "Resource temporarily unavailable"},
      {"the script for a FIFO fed without end",
       [](const fs::path& staging, const fs::path&, const fs::path& feeder) { fifo(staging / "install.sh", feeder, true); },
       script_changed},
      {"the script for a FIFO that nobody writes to",
       [](const fs::path& staging, const fs::path&, const fs::path& feeder) { fifo(staging / "install.sh", feeder, false); },
       "Resource temporarily unavailable"},
  };
  const std::string shadow = test::read_file("/etc/shadow");
  test::TestPeer peer;
  for (bool through_pkexec : {false, true}) {
    for (const auto& swap : swaps) {
      SCOPED_TRACE(std::string(through_pkexec ? "pkexec: " : "direct: ") + swap.title);
      test::PullApp app;
      const fs::path other = app.dir() / "other";
      const fs::path feeder_file = app.tmp() / "feeder";  // the user may write there
      test::write_file(other / "doc.txt", "another tree");
      test::write_file(other / "private key.txt", "another tree");
      write_bundle(app.dir() / "served.tar.gz");
      peer.serve_file(app.dir() / "served.tar.gz");
      std::unique_ptr<platform::AdminStep> step = platform::linux_os::make_admin_step(true);
      if (through_pkexec) {
        test::write_script(app.dir() / "bin/pkexec", "PKEXEC_UID=65534 exec setpriv --reuid=0 --regid=0 --keep-groups -- \"$@\"\n");
        app.platform().tools.pkexec = (app.dir() / "bin/pkexec").string();
        step = platform::linux_os::make_admin_step(false);
        // The user's own folders; the system folders stay root's.
        fs::permissions(app.dir().path(), fs::perms(0755));
        fs::create_directories(app.dir() / "data");
        for (const char* mine : {"tmp", "data", "other"}) ASSERT_EQ(::chown((app.dir() / mine).c_str(), kUser, kUser), 0);
        ASSERT_EQ(::chown((other / "doc.txt").c_str(), kUser, kUser), 0);
      }
      fs::create_directories(app.root() / "usr/local/lib/vst3");
      const auto before = tree(app.root());
      std::function<void()> racer;
      if (swap.swap)
        racer = [&app, &swap, other, feeder_file] { swap.swap(app.staging_entries().at(0), other, feeder_file); };
      app.use_admin(std::make_unique<RacingStep>(std::move(step), racer));

      core::Result<lan::transfer_client::PullOutcome> outcome = core::err("not run");
      {
        std::optional<AsUser> as_user;
        if (through_pkexec) as_user.emplace(kUser);
        app.sign_in();
        outcome = lan::transfer_client::pull_plugin(app.app(), "127.0.0.1", static_cast<std::uint16_t>(peer.port), kId);
      }
      // The step has ended: none of its processes is left (the feeder is the racer's own).
      std::set<pid_t> feeder;
      if (fs::exists(feeder_file)) feeder.insert(std::stoi(test::read_file(feeder_file)));
      EXPECT_EQ(children_but(feeder), std::set<pid_t>{});
      for (pid_t pid : feeder) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      ASSERT_TRUE(outcome.ok()) << outcome.error();
      const auto after = tree(app.root());
      for (const auto& [path, entry] : after) {
        EXPECT_EQ(entry.content.rfind("-> ", 0), std::string::npos) << "a link was installed: " << path;
        EXPECT_NE(entry.content, "another tree") << path;
        if (!shadow.empty()) {
          EXPECT_NE(entry.content, shadow) << path;
        }
        EXPECT_EQ(entry.owner, 0u) << path;
      }
      if (!swap.reason) {
        auto* failed = std::get_if<RecoverableInstallError>(&outcome->value);
        ASSERT_EQ(failed, nullptr) << failed->message;
        const std::string b = "usr/local/lib/vst3/Foo.vst3";
        std::map<std::string, std::pair<std::string, mode_t>> installed;
        for (const auto& [path, entry] : after)
          if (path.rfind(b, 0) == 0) installed[path.substr(b.size())] = {entry.content, entry.mode};
        using P = std::pair<std::string, mode_t>;
        EXPECT_EQ(installed, (std::map<std::string, P>{
                                 {"", P{"/", 0755}},
                                 {"/Contents", P{"/", 0755}},
                                 {"/Contents/Info.plist", P{test::info_plist(kId), 0644}},
                                 {"/Contents/x86_64-linux", P{"/", 0755}},
                                 {"/Contents/x86_64-linux/Foo.so", P{"\x7f" "ELF the checked code", 0755}},
                                 {"/Contents/Resources", P{"/", 0755}},
                                 {"/Contents/Resources/private key.txt", P{"the checked key", 0600}},
                                 {"/Contents/Resources/doc.txt", P{"the checked doc", 0644}},
                             }));
        EXPECT_EQ(after.size(), before.size() + installed.size());
        continue;
      }
      auto* failed = std::get_if<RecoverableInstallError>(&outcome->value);
      ASSERT_NE(failed, nullptr) << "the swap after the checks was installed";
      EXPECT_EQ(failed->message.rfind("Установка не удалась: ", 0), 0u) << failed->message;
      EXPECT_THAT(failed->message, testing::HasSubstr(swap.reason));
      EXPECT_EQ(after.size(), before.size());
      for (const auto& [path, entry] : before) EXPECT_TRUE(after.count(path)) << path;
      std::error_code ec;
      fs::remove_all(failed->staging_path, ec);
    }
  }
}

// What each permission mode of an archive installs as, pulled through pkexec by a user of its
// own: nothing installed is writable by group or others, set-id or sticky, so another local
// user can neither change the plug-in nor add to it; every ordinary mode stays as it is, and a
// file its user could not read (mode 000) installs too, readable by root alone.
TEST(AdminRace, InstallsModesNoOtherUserCanWriteThrough) {
  REQUIRE_PRIVATE_NETWORK();
  if (::geteuid() != 0) GTEST_SKIP() << "runs the administrator step as root";
  struct Case {
    const char* path;  // below the bundle; a trailing "/" for a folder
    mode_t archive, installed;
  } cases[] = {
      {"", 0777, 0755},
      {"Contents/", 02777, 0755},
      {"Contents/Resources/", 01777, 0755},
      {"Contents/Private/", 0750, 0750},
      {"Contents/x86_64-linux/", 0755, 0755},
      {"Contents/x86_64-linux/Foo.so", 0777, 0755},
      {"Contents/Info.plist", 0666, 0644},
      {"Contents/Resources/helper", 06775, 0755},
      {"Contents/Resources/sticky", 01777, 0755},
      {"Contents/Resources/doc.txt", 0644, 0644},
      {"Contents/Private/key.txt", 0600, 0600},
      {"Contents/Resources/license.txt", 0000, 0400},
  };
  test::TestPeer peer;
  test::PullApp app;
  {
    test::TarGz tar(app.dir() / "served.tar.gz");
    for (const auto& c : cases) {
      const std::string name = std::string("VST3/Foo.vst3/") + c.path;
      if (name.back() == '/') tar.folder(name, c.archive);
      else tar.file(name, name == "VST3/Foo.vst3/Contents/Info.plist" ? test::info_plist(kId) : c.path, c.archive);
    }
    tar.finish();
  }
  peer.serve_file(app.dir() / "served.tar.gz");
  test::write_script(app.dir() / "bin/pkexec", "PKEXEC_UID=65534 exec setpriv --reuid=0 --regid=0 --keep-groups -- \"$@\"\n");
  app.platform().tools.pkexec = (app.dir() / "bin/pkexec").string();
  app.use_admin(platform::linux_os::make_admin_step(false));
  fs::permissions(app.dir().path(), fs::perms(0755));
  fs::create_directories(app.dir() / "data");
  for (const char* mine : {"tmp", "data"}) ASSERT_EQ(::chown((app.dir() / mine).c_str(), kUser, kUser), 0);
  fs::create_directories(app.root() / "usr/local/lib/vst3");
  core::Result<lan::transfer_client::PullOutcome> outcome = core::err("not run");
  {
    AsUser as_user(kUser);
    app.sign_in();
    outcome = lan::transfer_client::pull_plugin(app.app(), "127.0.0.1", static_cast<std::uint16_t>(peer.port), kId);
  }
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  auto* failed = std::get_if<RecoverableInstallError>(&outcome->value);
  ASSERT_EQ(failed, nullptr) << failed->message;

  const fs::path installed = app.root() / "usr/local/lib/vst3/Foo.vst3";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    struct stat st {};
    ASSERT_EQ(::lstat((installed / c.path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.installed);
    EXPECT_EQ(st.st_uid, 0u);
  }
  // Another local user, in a process of its own.
  pid_t other = ::fork();
  if (other == 0) {
    int denied = 0;
    if (::setgroups(0, nullptr) == 0 && ::setresgid(65533, 65533, 65533) == 0 && ::setresuid(65533, 65533, 65533) == 0) {
      for (const char* file : {"Contents/x86_64-linux/Foo.so", "Contents/Info.plist", "Contents/Resources/helper"})
        denied += ::open((installed / file).c_str(), O_WRONLY | O_APPEND) < 0 && errno == EACCES;
      for (const char* folder : {"", "Contents", "Contents/Resources", "Contents/x86_64-linux"})
        denied += ::mkdir((installed / folder / "planted").c_str(), 0755) != 0 && errno == EACCES;
      denied += ::unlink((installed / "Contents/Resources/doc.txt").c_str()) != 0 && errno == EACCES;
    }
    ::_exit(denied);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 8) << "every write of another user is refused";
}

}  // namespace
