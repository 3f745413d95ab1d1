// The account commands end to end: through the command table and the router, against the
// stand-in cloud service as a process, with the token in the real credential store.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <future>
#include <random>

#include "platform/linux/credentials.h"
#include "platform/layout.h"
#include "support/cloud_standin.h"
#include "support/command_harness.h"
#include "support/test_support.h"

namespace {

// Two random numbers make a name of its own for each fixture, so tests sharing the real credential
// store do not see each other's token or one the user already has.
std::string unique_account() {
  std::random_device random;
  return "account-flow-test-" + std::to_string(random()) + std::to_string(random());
}

// Gives each test its own data folder, credential account and service. Commands run through
// call(), which returns the answer as JSON text, or "error: " and a message when the command
// fails.
class AccountFlowTest : public test::CommandHarness {
 protected:
  AccountFlowTest() {
    platform_.layout.app_data = dir_ / "appdata";
    platform_.layout.temp_dir = dir_.path();
    platform_.credentials = platform::linux_os::make_credentials(unique_account());
    // cloud_ is declared last in the class but is already built when this body runs, so its
    // address can be used.
    point_at(*cloud_);
  }
  ~AccountFlowTest() override {
    (void)platform_.credentials->delete_token();
    ::unsetenv("Varnoth_API_BASE_URL");
  }

  // Has to be called again whenever cloud_ is replaced, so that later commands go to the new
  // service.
  static void point_at(test::CloudStandin& cloud) { ::setenv("Varnoth_API_BASE_URL", cloud.url().c_str(), 1); }

  std::string sign_up(const std::string& email, const std::string& password) {
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns a string.
    EXPECT_EQ(call("auth_request_code", R"({"email":")" + email + R"(","purpose":"register"})"), "null");
    std::string code = cloud_->code_for(email, "register");
    EXPECT_EQ(call("auth_verify_code", R"({"email":")" + email + R"(","purpose":"register","code":")" + code + "\"}"),
              "true");
    return call("auth_register", R"({"email":")" + email + R"(","password":")" + password + "\"}");
  }

  // The dereference unwraps the result of the store; the optional that remains is empty when no
  // token is stored.
  std::optional<std::string> stored_token() { return *platform_.credentials->read_token(); }
  std::filesystem::path auth_file() { return dir_ / "appdata" / "auth.json"; }

  // The stored sign-in is this profile with a token in the credential store and none in the file.
  void expect_signed_in(const std::string& profile_json) {
    // Compares three views of the same sign-in: the credential store, auth.json and the answer of
    // auth_load. A failed ASSERT here leaves only this helper, and the calling test goes on.
    auto token = stored_token();
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->size(), 64u);
    core::Json expected = core::Json::object();
    // The file keeps the token key with a null value. It is compared as text, so its layout and
    // key order count too.
    expected["token"] = nullptr;
    expected["profile"] = *core::parse_json(profile_json);
    EXPECT_EQ(test::read_file(auth_file()), core::to_pretty(expected));
    // auth_load joins the two halves again: the token from the store and the profile from the
    // file.
    EXPECT_EQ(call("auth_load"), R"({"token":")" + *token + R"(","profile":)" + profile_json + "}");
  }
  void expect_signed_out() {
    EXPECT_FALSE(stored_token().has_value());
    EXPECT_FALSE(std::filesystem::exists(auth_file()));
    EXPECT_EQ(call("auth_load"), R"({"token":null,"profile":null})");
  }

  std::unique_ptr<test::CloudStandin> cloud_ = std::make_unique<test::CloudStandin>(dir_ / "cloud");
};

TEST_F(AccountFlowTest, SignUpSignOutSignInAndRefresh) {
  expect_signed_out();
  std::string profile = sign_up("ann@example.com", "ann password");
  // Only the start is compared, because the creation time that follows differs from run to run.
  ASSERT_EQ(profile.rfind(R"({"id":"1","email":"ann@example.com","role":"USER","status":"ACTIVE","createdAt":")", 0), 0u)
      << profile;
  expect_signed_in(profile);
  std::string first_token = *stored_token();

  // Empties the log so that it holds the sign-out alone. The auth_load inside expect_signed_out
  // sends nothing, which the count of one below relies on.
  cloud_->clear_requests();
  EXPECT_EQ(call("auth_logout"), "null");
  expect_signed_out();
  auto log = cloud_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["target"], "/auth/logout");
  EXPECT_EQ(log[0]["headers"]["Authorization"], "Bearer " + first_token);
  // The sign-out has no body but still states a length of zero.
  EXPECT_EQ(log[0]["headers"]["Content-Length"], "0");

  EXPECT_EQ(call("auth_login", R"({"email":"ann@example.com","password":"wrong"})"), "error: Invalid email or password");
  expect_signed_out();
  EXPECT_EQ(call("auth_login", R"({"email":"ann@example.com","password":"ann password"})"), profile);
  expect_signed_in(profile);
  std::string token = *stored_token();
  // Signing in again issues a new token instead of bringing back the one that was signed out.
  EXPECT_NE(token, first_token);

  // A failed sign-in while already signed in leaves the stored token and profile as they were.
  EXPECT_EQ(call("auth_login", R"({"email":"ann@example.com","password":"wrong"})"), "error: Invalid email or password");
  expect_signed_in(profile);

  EXPECT_EQ(call("auth_refresh_profile"), profile);
  expect_signed_in(profile);

  // The service now gives the account the administrator role: the refresh keeps the token.
  cloud_->stop();
  // The new process reuses the folder, so the stored token remains valid, and the second argument
  // names the account that becomes an administrator.
  cloud_ = std::make_unique<test::CloudStandin>(dir_ / "cloud", "ann@example.com");
  point_at(*cloud_);
  std::string admin = call("auth_refresh_profile");
  EXPECT_NE(admin.find(R"("role":"ADMIN")"), std::string::npos) << admin;
  expect_signed_in(admin);
  EXPECT_EQ(*stored_token(), token);

  cloud_->clear_requests();
  cloud_->fault({{"method", "GET"}, {"path", "/profile/me"}, {"status", 401}, {"body", R"({"error":"Token expired"})"}});
  // A refused token is not reported as an error: the refresh answers null and clears the sign-in.
  EXPECT_EQ(call("auth_refresh_profile"), "null");
  expect_signed_out();
  EXPECT_EQ(call("auth_refresh_profile"), "null");
  // Two refreshes but one request: the second finds no token and answers null without contacting
  // the service.
  EXPECT_EQ(cloud_->requests().size(), 1u);
}

// Constant names keep the registered machine independent of the computer running the test.
struct Fixed final : platform::Identity {
  std::string machine_name() override { return "Studio"; }
  std::string machine_model() override { return "Desk"; }
};

// Every entry below `folder` and the folder itself, with its permission bits.
std::map<std::string, mode_t> modes_below(const std::filesystem::path& folder) {
  // Keys are paths relative to the folder, such as "auth.json", with "." for the folder itself,
  // which the directory iterator does not list. lstat reports a symbolic link itself, not its
  // target.
  std::map<std::string, mode_t> modes;
  struct stat st {};
  ::lstat(folder.c_str(), &st);
  // The mask drops the file type and keeps the permission bits together with the setuid, setgid
  // and sticky bits, so a stray special bit would fail the comparison too.
  modes["."] = st.st_mode & 07777;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    ::lstat(entry.path().c_str(), &st);
    modes[std::filesystem::relative(entry.path(), folder).string()] = st.st_mode & 07777;
  }
  return modes;
}

// Under a desktop's usual umask, a sign-up, a scan, a sync and a settings save leave the data
// folder 0700 and every file in it 0600: no other local user reads the account's machines,
// plug-ins or settings.
TEST_F(AccountFlowTest, TheDataFolderIsTheUsersOwnWhateverTheUmask) {
  // With 022, a file created with default permissions would be 0644 and a folder 0755, so anything
  // written without an explicit mode shows up. The umask belongs to the whole process, hence the
  // saved value.
  const mode_t umask_before = ::umask(022);
  platform_.identity = std::make_unique<Fixed>();
  // Copied first because the next line replaces the whole layout, including this path; it is then
  // put back.
  const auto appdata = *platform_.layout.app_data;
  platform_.layout = platform::linux_layout(dir_ / "root", dir_ / "home");
  platform_.layout.app_data = appdata;
  platform_.layout.temp_dir = dir_.path();
  // Gives the scan one plug-in bundle to find in the test's own home folder.
  test::write_file(dir_ / "home/.vst3/Foo.vst3/Contents/Info.plist",
                   "<plist><dict><key>CFBundleIdentifier</key><string>com.vendor.foo</string></dict></plist>");
  std::string profile = sign_up("dora@example.com", "dora password");
  ASSERT_EQ(profile.rfind("{\"id\"", 0), 0u) << profile;
  // rfind at position 0 asks whether the answer starts with "error"; npos means it does not.
  ASSERT_EQ(call("register_current_machine").rfind("error", 0), std::string::npos);
  ASSERT_EQ(call("scan_plugins", R"({"force":true})").rfind("error", 0), std::string::npos);
  ASSERT_EQ(call("sync_from_db").rfind("error", 0), std::string::npos);
  ASSERT_EQ(call("save_settings", R"({"settings":["grid",true]})"), "null");
  ::umask(umask_before);

  auto modes = modes_below(appdata);
  // Makes sure each command really wrote its file, since the loop below would pass over a missing
  // one unnoticed.
  for (const char* file : {"auth.json", "cache.json", "plugin_paths.json", "scan_state.json", "settings.json"})
    EXPECT_TRUE(modes.count(file)) << file;
  // The "." entry resolves to the data folder itself, so that is held to 0700 as well.
  for (const auto& [path, mode] : modes)
    EXPECT_EQ(mode, std::filesystem::is_directory(appdata / path) ? 0700u : 0600u) << path;
}

TEST_F(AccountFlowTest, NothingIsSentForTheAccountWithoutAToken) {
  EXPECT_EQ(call("get_user_settings"), "error: Not authenticated");
  EXPECT_EQ(call("save_user_settings", R"({"clipboardEnabled":false})"), "error: Not authenticated");
  EXPECT_EQ(call("auth_refresh_profile"), "null");
  EXPECT_EQ(call("auth_logout"), "null");
  // Arguments are checked before the token: although nobody is signed in, the wrong type is what
  // gets reported.
  EXPECT_EQ(call("save_user_settings", R"({"clipboardEnabled":"yes"})"),
            "error: invalid args `clipboardEnabled` for command `save_user_settings`: invalid type: string \"yes\", "
            "expected a boolean");
  EXPECT_EQ(call("auth_login", R"({"email":"a@b.c"})"),
            "error: invalid args `password` for command `auth_login`: command auth_login missing required key password");
  // Covers all the calls above: the missing token or the bad argument is found before anything is
  // sent.
  EXPECT_TRUE(cloud_->requests().empty());
}

TEST_F(AccountFlowTest, PreferencesAreReadAndPatchedAndTheVersionNeedsNoToken) {
  ASSERT_NE(sign_up("bo@example.com", "bo password").find("bo@example.com"), std::string::npos);
  cloud_->clear_requests();
  EXPECT_EQ(call("get_user_settings"), R"({"clipboardEnabled":true,"clipboardFormat":"name"})");
  // A null argument means the same as one not given: the recorded body below has only
  // clipboardFormat, and the service keeps clipboardEnabled at true.
  EXPECT_EQ(call("save_user_settings", R"({"clipboardFormat":"vendor_name","clipboardEnabled":null})"),
            R"({"clipboardEnabled":true,"clipboardFormat":"vendor_name"})");
  EXPECT_EQ(call("save_user_settings", "{}"), R"({"clipboardEnabled":true,"clipboardFormat":"vendor_name"})");
  // The arguments are given in the opposite order to the body that is sent, which puts
  // clipboardEnabled first.
  EXPECT_EQ(call("save_user_settings", R"({"clipboardFormat":"name","clipboardEnabled":false})"),
            R"({"clipboardEnabled":false,"clipboardFormat":"name"})");
  EXPECT_EQ(call("get_user_settings"), R"({"clipboardEnabled":false,"clipboardFormat":"name"})");

  std::string version = call("check_app_version");
  EXPECT_EQ(version.rfind(R"({"version":"0.1.0","downloadUrl":")", 0), 0u) << version;
  EXPECT_NE(version.find(R"("uploadedAt":)"), std::string::npos);

  auto log = cloud_->requests();
  // One read, three patches, one read and the version check, in that order; the indexes below
  // depend on it.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[1]["method"], "PATCH");
  EXPECT_EQ(log[1]["body"], R"({"clipboardFormat":"vendor_name"})");
  EXPECT_EQ(log[2]["body"], "{}");
  EXPECT_EQ(log[3]["body"], R"({"clipboardEnabled":false,"clipboardFormat":"name"})");
  // The five settings requests carry the token. The version check, at index 5, does not, although
  // the user is signed in.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(log[i]["headers"].contains("Authorization"));
  EXPECT_EQ(log[5]["target"], "/version");
  EXPECT_FALSE(log[5]["headers"].contains("Authorization"));
}

TEST_F(AccountFlowTest, PasswordResetWithACodeAndNoTokenLeavesTheSignInAlone) {
  std::string profile = sign_up("cy@example.com", "cy password");
  cloud_->clear_requests();
  EXPECT_EQ(call("auth_request_code", R"({"email":"cy@example.com","purpose":"password-reset"})"), "null");
  std::string code = cloud_->code_for("cy@example.com", "password-reset");
  // A wrong code is a normal answer of false, not an error, and the right code still works
  // afterwards.
  EXPECT_EQ(call("auth_verify_code", R"({"email":"cy@example.com","purpose":"password-reset","code":"x"})"), "false");
  EXPECT_EQ(call("auth_verify_code", R"({"email":"cy@example.com","purpose":"password-reset","code":")" + code + "\"}"),
            "true");
  EXPECT_EQ(call("auth_password_reset", R"({"email":"cy@example.com","newPassword":"cy new password"})"), "null");
  // The reset changes the password at the service only; the token and profile stored here stay as
  // they were.
  expect_signed_in(profile);
  auto log = cloud_->requests();
  // The code request, the two verifications and the reset. The reset is last and its body carries
  // no code.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3]["body"], R"({"email":"cy@example.com","newPassword":"cy new password"})");
  for (const auto& r : log) EXPECT_FALSE(r["headers"].contains("Authorization")) << r["target"];

  EXPECT_EQ(call("auth_login", R"({"email":"cy@example.com","password":"cy password"})"),
            "error: Invalid email or password");
  EXPECT_EQ(call("auth_login", R"({"email":"cy@example.com","password":"cy new password"})"), profile);
}

TEST_F(AccountFlowTest, AnUnreachableServiceSignsOutOnRefreshAndLogout) {
  ASSERT_NE(sign_up("di@example.com", "di password").find("di@example.com"), std::string::npos);
  // Read while the service is still running, because the expected error text contains the address.
  std::string url = cloud_->url();
  cloud_->stop();
  // A failed connection is handled like a refused token: the answer is null and the local sign-in
  // is cleared.
  EXPECT_EQ(call("auth_refresh_profile"), "null");
  expect_signed_out();
  EXPECT_EQ(call("auth_login", R"({"email":"di@example.com","password":"di password"})"),
            "error: error sending request for url (" + url + "/auth/login)");

  // Started on the same folder, so the account exists and its password still works.
  cloud_ = std::make_unique<test::CloudStandin>(dir_ / "cloud");
  point_at(*cloud_);
  ASSERT_NE(call("auth_login", R"({"email":"di@example.com","password":"di password"})").find("di@"), std::string::npos);
  cloud_->stop();
  // The service cannot be told, yet the sign-out succeeds and clears what is stored here.
  EXPECT_EQ(call("auth_logout"), "null");
  expect_signed_out();
}

TEST_F(AccountFlowTest, ASignInThatCannotBeStoredFailsWithTheStoresTextAndKeepsNoToken) {
  ASSERT_NE(sign_up("hal@example.com", "hal password").find("hal@"), std::string::npos);
  EXPECT_EQ(call("auth_logout"), "null");
  // A regular file stands where a folder is needed, so the data folder cannot be created below it
  // and saving the sign-in fails, though the service accepts the password.
  test::write_file(dir_ / "blocker", "a file where the data folder's parent should be");
  platform_.layout.app_data = dir_ / "blocker" / "appdata";
  std::string answer = call("auth_login", R"({"email":"hal@example.com","password":"hal password"})");
  EXPECT_EQ(answer.rfind("error: ", 0), 0u) << answer;
  EXPECT_NE(answer.find("os error"), std::string::npos) << answer;
  // The token must not stay behind in the credential store when the profile could not be written,
  // or the two halves would disagree.
  EXPECT_FALSE(stored_token().has_value());
}

TEST_F(AccountFlowTest, ASignInDuringASlowRefreshIsNotOverwritten) {
  std::string first = sign_up("ed@example.com", "ed password");
  std::string second = sign_up("fay@example.com", "fay password");  // now signed in as fay
  // Signs back in as ed, because the second sign-up left fay signed in and the refresh has to
  // start from ed's token.
  ASSERT_EQ(call("auth_login", R"({"email":"ed@example.com","password":"ed password"})"), first);
  // Holds back one profile reply for 600 ms, leaving time for another sign-in while the refresh
  // waits.
  cloud_->fault({{"method", "GET"}, {"path", "/profile/me"}, {"delay_ms", 600}, {"times", 1}});

  auto refresh = std::async(std::launch::async, [&] { return call("auth_refresh_profile"); });
  // 200 ms lets the refresh send its request with ed's token first, and leaves about 400 ms for
  // the sign-in to finish before the reply.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(call("auth_login", R"({"email":"fay@example.com","password":"fay password"})"), second);
  // The refresh still answers with ed's profile, but it must not store it, since the sign-in
  // changed while it was waiting.
  EXPECT_EQ(refresh.get(), first);
  expect_signed_in(second);
}

}  // namespace
