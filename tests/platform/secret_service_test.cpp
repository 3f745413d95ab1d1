// The Linux credential store against the session's real Secret Service.
#include "platform/linux/credentials.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <random>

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
