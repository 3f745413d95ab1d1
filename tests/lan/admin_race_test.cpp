// A process of the user's own that swaps staged entries after the pull's checks and before the
// administrator step copies them, on the Linux face, through the direct root step and through
// a stand-in pkexec that runs the line as root with PKEXEC_UID set (the pulling application
// then runs as that user). Whatever is swapped in, the pull installs the checked bundle whole
// or fails with the install error, installs no link and nothing of another tree; an ordinary
// bundle installs byte for byte with its modes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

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

TEST(AdminRace, InstallsWhatWasCheckedOrNothing) {
  REQUIRE_PRIVATE_NETWORK();
  if (::geteuid() != 0) GTEST_SKIP() << "runs the administrator step as root";
  struct Swap {
    const char* title;
    // Given the staged bundle and a tree the staging never held.
    std::function<void(const fs::path& bundle, const fs::path& other)> swap;
    // Why the installation fails, run directly as root and through pkexec as the user.
    const char* direct_reason = nullptr;
    const char* pkexec_reason = nullptr;
  };
  const char* differs = "is not what was checked";
  const std::vector<Swap> swaps = {
      {"nothing swapped", nullptr, nullptr, nullptr},
      {"a file for a link to /etc/shadow",
       [](const fs::path& bundle, const fs::path&) {
         const fs::path code = bundle / "Contents/x86_64-linux/Foo.so";
         ::unlink(code.c_str());
         ::symlink("/etc/shadow", code.c_str());
       },
       differs, "Permission denied"},  // root may read it; the user may not
      {"a folder for a link to another tree",
       [](const fs::path& bundle, const fs::path& other) {
         const fs::path resources = bundle / "Contents/Resources";
         ::rename(resources.c_str(), (bundle / "aside").c_str());
         ::symlink(other.c_str(), resources.c_str());
       },
       differs, differs},
      {"a file for another file",
       [](const fs::path& bundle, const fs::path& other) {
         ::rename((other / "doc.txt").c_str(), (bundle / "Contents/Resources/doc.txt").c_str());
       },
       differs, differs},
  };
  const std::string shadow = test::read_file("/etc/shadow");
  test::TestPeer peer;
  for (bool through_pkexec : {false, true}) {
    for (const auto& swap : swaps) {
      SCOPED_TRACE(std::string(through_pkexec ? "pkexec: " : "direct: ") + swap.title);
      test::PullApp app;
      const fs::path other = app.dir() / "other";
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
        racer = [&app, &swap, other] { swap.swap(app.staging_entries().at(0) + "/staging/VST3/Foo.vst3", other); };
      app.use_admin(std::make_unique<RacingStep>(std::move(step), racer));

      core::Result<lan::transfer_client::PullOutcome> outcome = core::err("not run");
      {
        std::optional<AsUser> as_user;
        if (through_pkexec) as_user.emplace(kUser);
        app.sign_in();
        outcome = lan::transfer_client::pull_plugin(app.app(), "127.0.0.1", static_cast<std::uint16_t>(peer.port), kId);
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
      if (!swap.swap) {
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
        continue;
      }
      auto* failed = std::get_if<RecoverableInstallError>(&outcome->value);
      ASSERT_NE(failed, nullptr) << "the swap after the checks was installed";
      EXPECT_EQ(failed->message.rfind("Установка не удалась: ", 0), 0u) << failed->message;
      EXPECT_THAT(failed->message, testing::HasSubstr(through_pkexec ? swap.pkexec_reason : swap.direct_reason));
      EXPECT_EQ(after.size(), before.size());
      for (const auto& [path, entry] : before) EXPECT_TRUE(after.count(path)) << path;
      std::error_code ec;
      fs::remove_all(failed->staging_path, ec);
    }
  }
}

}  // namespace
