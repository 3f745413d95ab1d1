// The Linux credential store against the session's real Secret Service.
#include "platform/linux/credentials.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace {

// An item name of this test run alone, so parallel runs never meet.
std::string fresh_account() {
  return "test-" + std::to_string(std::random_device{}()) + "-" + std::to_string(std::random_device{}());
}

class SecretService : public testing::Test {
 protected:
  void SetUp() override {
    auto probe = store_->read_token();
    if (!probe) GTEST_SKIP() << "no Secret Service reachable (run inside scripts/test-session.sh): " << probe.error();
  }
  void TearDown() override { (void)store_->delete_token(); }

  std::unique_ptr<platform::CredentialStore> store_ = platform::linux_os::make_credentials(fresh_account());
};

TEST_F(SecretService, StoresReplacesAndDeletesOneItem) {
  EXPECT_EQ(store_->read_token().value(), std::nullopt);
  EXPECT_TRUE(store_->delete_token().ok()) << "deleting when there is no item succeeds";

  ASSERT_TRUE(store_->write_token("first token").ok());
  EXPECT_EQ(store_->read_token().value(), "first token");
  ASSERT_TRUE(store_->write_token("second \xC3\xA9 token").ok());
  EXPECT_EQ(store_->read_token().value(), "second \xC3\xA9 token") << "the earlier item is replaced";

  auto other = platform::linux_os::make_credentials(fresh_account());
  EXPECT_EQ(other->read_token().value(), std::nullopt) << "another account is another item";

  ASSERT_TRUE(store_->delete_token().ok());
  EXPECT_EQ(store_->read_token().value(), std::nullopt);
}

TEST_F(SecretService, EachDataFolderHasItsOwnToken) {
  platform::Layout one, two;
  one.app_data = "/data/one/" + fresh_account();
  two.app_data = "/data/two/" + fresh_account();
  auto first = platform::linux_platform(one);
  auto second = platform::linux_platform(two);
  ASSERT_TRUE(first.credentials->write_token("token of one").ok());
  EXPECT_EQ(second.credentials->read_token().value(), std::nullopt);
  EXPECT_EQ(platform::linux_platform(one).credentials->read_token().value(), "token of one");
  ASSERT_TRUE(first.credentials->delete_token().ok());
}

}  // namespace

namespace {

TEST(LinuxPlatform, KeepsTheTokenInTheSecretService) {
  EXPECT_NE(platform::linux_platform({}).credentials, nullptr);
}

}  // namespace

namespace {

// A session bus of its own whose Secret Service is the one D-Bus starts on demand, without a
// login collection, as on a desktop whose keyring was never set up: the store says in a
// sentence what is missing, and stores the token once the keyring is started and unlocked.
// Runs itself again inside `dbus-run-session` with folders of its own.
TEST(SecretServiceMissing, SaysTheKeyringIsNotAvailableAndStoresOnceItIs) {
  if (std::getenv("VARNOTH_KEYRING_CHILD") == nullptr) {
    if (std::system("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0)
      GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
    char folder[] = "/tmp/vn-keyring-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string command = "cd " + dir + " && mkdir -m 700 run && env -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL "
                                "-u DISPLAY -u WAYLAND_DISPLAY VARNOTH_KEYRING_CHILD=1 XDG_DATA_HOME=" + dir + " XDG_RUNTIME_DIR=" + dir + "/run " +
                                "timeout 120 dbus-run-session -- /proc/" + std::to_string(::getpid()) +
                                "/exe --gtest_filter=SecretServiceMissing.* > " + dir + "/child.log 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream log(dir + "/child.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    std::system(("rm -rf " + dir).c_str());
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("[  PASSED  ] 1 test."), std::string::npos) << text;
    return;
  }
  auto store = platform::linux_os::make_credentials(fresh_account());
  auto refused = store->write_token("the token");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("The system keyring (Secret Service) is not available: start your desktop's "
                                  "keyring (for example GNOME Keyring or KWallet) or unlock its login keyring, then "
                                  "try again. (",
                                  0),
            0u)
      << refused.error();
  // The sentence is the user's; the service's D-Bus object paths are not.
  EXPECT_EQ(refused.error().find("/org/freedesktop"), std::string::npos) << refused.error();
  EXPECT_EQ(refused.error().find("at path"), std::string::npos) << refused.error();

  // The user starts (here: replaces the bare one) and unlocks the keyring.
  ASSERT_EQ(std::system("printf 'keyring\\n' | gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null"), 0);
  bool stored = false;
  for (int i = 0; i < 100 && !stored; ++i) {
    stored = store->write_token("the token").ok();
    if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(stored) << store->write_token("the token").error();
  EXPECT_EQ(store->read_token().value(), "the token");
  EXPECT_TRUE(store->delete_token().ok());
}

}  // namespace
