#include "core/auth_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core/command.h"
#include "store_app.h"

namespace {

namespace fs = std::filesystem;
namespace auth = core::auth_store;

// The same profile as text and as a value. The two must be changed together, since tests save the
// value and compare the file with the text, member order included.
const char* const kProfile = R"({"id":"u1","email":"a@b.c","role":"USER","status":"ACTIVE","createdAt":"2024-01-01"})";
const core::Profile kParsedProfile{"u1", "a@b.c", "USER", "ACTIVE", "2024-01-01"};

std::string compact(const auth::AuthState& state) { return core::to_compact(core::to_json(state)); }

class AuthStore : public testing::Test {
 protected:
  fs::path file() const { return s_.file("auth.json"); }
  // Parsing and writing again takes the file's own spacing out of the comparison. The file must
  // exist and hold valid JSON, as the result is used unchecked.
  std::string file_compact() const { return core::to_compact(*core::parse_json(test::read_file(file()))); }
  void write(const std::string& text) { test::write_file(file(), text); }

  test::StoreApp s_;
};

// The token in the credential store counts only beside a readable file. A missing file, a profile
// without its email, a list that is too short or a repeated key each give an empty sign-in,
// although the store holds "tok". A list of two is read by position, as token and profile.
TEST_F(AuthStore, LoadsWhatTheFileAndTheCredentialStoreHold) {
  struct Case {
    const char* label;
    std::string file;  // "" for no file
    std::optional<std::string> item;
    std::string answer;
  } cases[] = {
      {"no_file", "", "tok", R"({"token":null,"profile":null})"},
      {"profile_only", std::string(R"({"profile":)") + kProfile + "}", "tok",
       std::string(R"({"token":"tok","profile":)") + kProfile + "}"},
      {"profile_no_item", std::string(R"({"token":null,"profile":)") + kProfile + "}", std::nullopt,
       std::string(R"({"token":null,"profile":)") + kProfile + "}"},
      {"profile_lacks_email", R"({"token":null,"profile":{"id":"u1","role":"r","status":"s","createdAt":"c"}})",
       "tok", R"({"token":null,"profile":null})"},
      {"array_of_two_nulls", "[null,null]", "tok", R"({"token":"tok","profile":null})"},
      {"array_of_one", "[null]", "tok", R"({"token":null,"profile":null})"},
      {"duplicate_key", R"({"token":null,"token":null})", "tok", R"({"token":null,"profile":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets its own app, so that no token kept from an earlier case can answer for it.
    test::StoreApp s;
    if (!c.file.empty()) test::write_file(s.file("auth.json"), c.file);
    s.credentials().token = c.item;
    EXPECT_EQ(compact(auth::load(s.app())), c.answer);
  }
}

TEST_F(AuthStore, APlainTextTokenIsMovedIntoTheCredentialStore) {
  // The unknown member does not stop the load, and it is gone once the move has rewritten the
  // file.
  write(std::string(R"({"token":"secret-1","profile":)") + kProfile + R"(,"unknown":1})");
  const std::string answer = std::string(R"({"token":"secret-1","profile":)") + kProfile + "}";
  EXPECT_EQ(compact(auth::load(s_.app())), answer);
  EXPECT_EQ(s_.credentials().token, "secret-1");
  EXPECT_EQ(file_compact(), std::string(R"({"token":null,"profile":)") + kProfile + "}");
  // The second load finds the token in its new place and must give the same answer as the first.
  EXPECT_EQ(compact(auth::load(s_.app())), answer);
}

TEST_F(AuthStore, AFailedMoveKeepsTheFileAndIsTriedAgain) {
  const std::string text = std::string(R"({"token":"secret-1","profile":)") + kProfile + "}";
  write(text);
  s_.credentials().fail_write = true;
  EXPECT_EQ(auth::load(s_.app()).token, "secret-1");
  // The file is compared byte for byte: it still holds the one stored copy of the token, so it
  // must not be rewritten before the credential store has accepted it.
  EXPECT_EQ(test::read_file(file()), text);
  s_.credentials().fail_write = false;
  EXPECT_EQ(auth::load(s_.app()).token, "secret-1");
  EXPECT_EQ(s_.credentials().token, "secret-1");
  EXPECT_EQ(file_compact(), std::string(R"({"token":null,"profile":)") + kProfile + "}");
}

TEST_F(AuthStore, APlainLoadDoesNotWaitForABusyTurn) {
  write(std::string(R"({"token":"secret-1","profile":)") + kProfile + "}");
  // Holding the turn here stands for another operation in progress. The load runs on a thread of
  // its own, so that waiting for the turn would show as a timeout.
  auto held = auth::take_turn();
  auto answer = std::async(std::launch::async, [&] { return auth::load(s_.app()); });
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(answer.get().token, "secret-1");
  EXPECT_FALSE(s_.credentials().token) << "the move waits for the next load";
  // Passing the turn already held lets the load do the move without taking a second one.
  EXPECT_EQ(auth::load(s_.app(), held).token, "secret-1") << "a caller's held turn moves it";
  EXPECT_EQ(s_.credentials().token, "secret-1");
}

TEST_F(AuthStore, SaveKeepsTheTokenOutOfTheFile) {
  ASSERT_TRUE(auth::save(s_.app(), {"tok-2", kParsedProfile}).ok());
  EXPECT_EQ(s_.credentials().token, "tok-2");
  // The raw text is searched, so the token would be found in any member of the file.
  EXPECT_EQ(test::read_file(file()).find("tok-2"), std::string::npos);
  EXPECT_EQ(file_compact(), std::string(R"({"token":null,"profile":)") + kProfile + "}");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask keeps the permission bits: the owner may read and write, and nobody else has access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(auth::load(s_.app()), (auth::AuthState{"tok-2", kParsedProfile}));

  ASSERT_TRUE(auth::save(s_.app(), {std::nullopt, kParsedProfile}).ok());
  EXPECT_FALSE(s_.credentials().token) << "a null token deletes the item";
  EXPECT_EQ(auth::load(s_.app()), (auth::AuthState{std::nullopt, kParsedProfile}));
}

TEST_F(AuthStore, FailedSavesLeaveNoTokenWithAnotherProfile) {
  ASSERT_TRUE(auth::save(s_.app(), {"old", kParsedProfile}).ok());
  const std::string before = test::read_file(file());

  s_.credentials().fail_write = true;
  // The credential store is written before the file, so a refusal there leaves the old token with
  // the old profile.
  EXPECT_EQ(auth::save(s_.app(), {"new", std::nullopt}).error(), "keychain write failed");
  EXPECT_EQ(s_.credentials().token, "old");
  EXPECT_EQ(test::read_file(file()), before) << "nothing changed";
  s_.credentials().fail_write = false;

  // The file cannot be replaced: the new token is removed again, the previous profile stays.
  fs::remove(file());
  // A folder with something in it now stands at the file's path, and a file cannot replace it. The
  // credential store accepts the token first, and then the save fails at its second step.
  fs::create_directories(file() / "blocker");
  EXPECT_EQ(auth::save(s_.app(), {"new", kParsedProfile}).error(), "Is a directory (os error 21)");
  // Neither "new" nor "old" is left. Being signed out is accepted here, but a token beside a
  // profile it was not saved with is not.
  EXPECT_FALSE(s_.credentials().token);
}

TEST_F(AuthStore, ClearRemovesTheItemAndTheFile) {
  EXPECT_TRUE(auth::clear(s_.app()).ok()) << "nothing stored";

  ASSERT_TRUE(auth::save(s_.app(), {"tok", kParsedProfile}).ok());
  s_.credentials().fail_delete = true;
  // The item is deleted before the file. When that fails the file stays too, so the sign-in
  // remains whole and the clear can be repeated.
  EXPECT_EQ(auth::clear(s_.app()).error(), "keychain delete failed");
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(s_.credentials().token, "tok");
  s_.credentials().fail_delete = false;

  ASSERT_TRUE(auth::clear(s_.app()).ok());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(s_.credentials().token);

  write("not json");  // a damaged file is deleted too
  ASSERT_TRUE(auth::clear(s_.app()).ok());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(AuthStore, WithoutADataFolderSaveAndClearFailAndChangeNothing) {
  s_.credentials().token = "tok";
  s_.lose_data_folder();
  EXPECT_EQ(auth::save(s_.app(), {"new", kParsedProfile}).error(), "unknown path");
  EXPECT_EQ(auth::clear(s_.app()).error(), "unknown path");
  // The missing folder is reported before the credential store is changed, so the old token is
  // neither replaced nor deleted.
  EXPECT_EQ(s_.credentials().token, "tok");
}

TEST_F(AuthStore, AuthLoadAnswersCompactlyAndNeverFails) {
  core::CommandTable table;
  table.add("auth_load", core::Runs::MainThread, auth::auth_load);
  // The command is called through the table, so the checks see the JSON text that a caller gets.
  auto call = [&] { return table.find("auth_load")->call(s_.app(), core::Json::object()); };
  EXPECT_EQ(call().value(), R"({"token":null,"profile":null})");
  ASSERT_TRUE(auth::save(s_.app(), {"tok", kParsedProfile}).ok());
  EXPECT_EQ(call().value(), std::string(R"({"token":"tok","profile":)") + kProfile + "}");
  // From here a read of the credential store would fail, so the token in the next answer can only
  // be the one kept from the save.
  s_.credentials().fail_read = true;
  EXPECT_EQ(call().value(), std::string(R"({"token":"tok","profile":)") + kProfile + "}")
      << "the sign-in saved is answered without asking the credential store again";

  // A sign-in this process has not read yet (another copy stored it).
  test::StoreApp other;
  test::write_file(other.file("auth.json"), std::string(R"({"token":null,"profile":)") + kProfile + "}");
  other.credentials().token = "tok";
  other.credentials().fail_read = true;
  // The same command runs with another app, and what was kept for the first one must not show up
  // in its answer.
  auto other_call = [&] { return table.find("auth_load")->call(other.app(), core::Json::object()); };
  EXPECT_EQ(other_call().value(), std::string(R"({"token":null,"profile":)") + kProfile + "}")
      << "an item that cannot be read counts as none";
  // The failed read was not remembered as "no token", or this load would still answer null.
  other.credentials().fail_read = false;
  EXPECT_EQ(other_call().value(), std::string(R"({"token":"tok","profile":)") + kProfile + "}")
      << "and is asked again at the next load";
}

// The credential store is read once per sign-in: the token saved or read is kept until the
// sign-in changes, in this process or in the file.
TEST_F(AuthStore, TheCredentialStoreIsReadOncePerSignIn) {
  auto& store = s_.credentials();
  ASSERT_TRUE(auth::save(s_.app(), {"tok-1", kParsedProfile}).ok());
  for (int i = 0; i < 100; ++i) ASSERT_EQ(auth::load(s_.app()).token, "tok-1");
  EXPECT_EQ(store.reads, 0) << "the token saved is kept";

  // The file changed under the process (another copy signed in): read once again.
  core::Profile other = kParsedProfile;
  other.id = "u2";
  test::write_file(file(), R"({"token":null,"profile":{"id":"u2","email":"a@b.c","role":"USER","status":"ACTIVE","createdAt":"2024-01-01"}})");
  // The store is changed directly, behind the app's back. A load that trusted the kept token would
  // still answer tok-1 with the new profile.
  store.token = "tok-2";
  for (int i = 0; i < 100; ++i) ASSERT_EQ(auth::load(s_.app()), (auth::AuthState{"tok-2", other}));
  EXPECT_EQ(store.reads, 1);

  // Signed out: the token is forgotten with the file.
  ASSERT_TRUE(auth::clear(s_.app()).ok());
  EXPECT_EQ(auth::load(s_.app()), auth::AuthState{});
  ASSERT_TRUE(auth::save(s_.app(), {"tok-3", kParsedProfile}).ok());
  EXPECT_EQ(auth::load(s_.app()).token, "tok-3");
  // Neither the load after the clear nor the one after the new save asked the store: without a
  // file there is nothing to look up, and a saved token is kept.
  EXPECT_EQ(store.reads, 1);
}

// Loads beside saves of two sign-ins, with a credential store whose calls take a while: every
// load answers one of them whole, never the token of one with the profile of the other.
TEST_F(AuthStore, ALoadBesideASaveSeesOneSignInWhole) {
  // The delay stretches the time between the steps of a save, so that a load has a real chance to
  // fall between them.
  s_.credentials().delay = std::chrono::microseconds(300);
  auto sign_in = [](int n) {
    core::Profile profile = kParsedProfile;
    profile.id = "u" + std::to_string(n);
    // The token is always "tok-" and the profile's id, as in tok-u2 with u2. A reader can thus
    // spot a mixed pair without knowing which save came last.
    return auth::AuthState{"tok-u" + std::to_string(n), profile};
  };
  ASSERT_TRUE(auth::save(s_.app(), sign_in(1)).ok());
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0}, loads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!done.load()) {
        auto state = auth::load(s_.app());
        ++loads;
        if (state.token && state.profile && *state.token != "tok-" + state.profile->id) ++mixed;
      }
    });
  // The first sign-in saved was 1, and the loop starts with 2 and alternates, so each save really
  // changes both halves.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(auth::save(s_.app(), sign_in(i % 2 == 0 ? 2 : 1)).ok());
  done = true;
  for (auto& t : readers) t.join();
  // This guards the test itself: with few loads, a count of no mixed pairs would prove little.
  EXPECT_GT(loads.load(), 200);
  EXPECT_EQ(mixed.load(), 0) << "of " << loads.load() << " loads";
}

}  // namespace

// The sign-in store with the session's real Secret Service behind it.
#include "platform/linux/credentials.h"

#include <random>

namespace {

TEST(AuthStoreSecretService, MovesAPlainTextTokenAndClearsIt) {
  // A random account name keeps the test away from items already in the user's Secret Service and
  // from other runs.
  const std::string account = "test-auth-" + std::to_string(std::random_device{}());
  // An account without an item reads as success with no value, so a failure here means that the
  // service cannot be used, and the test is skipped.
  auto probe = platform::linux_os::make_credentials(account)->read_token();
  if (!probe) GTEST_SKIP() << "no Secret Service reachable (run inside scripts/test-session.sh): " << probe.error();

  test::StoreApp s(platform::linux_os::make_credentials(account));
  test::write_file(s.file("auth.json"), std::string(R"({"token":"plain-secret","profile":)") + kProfile + "}");
  EXPECT_EQ(auth::load(s.app()).token, "plain-secret");
  EXPECT_EQ(test::read_file(s.file("auth.json")).find("plain-secret"), std::string::npos);
  // A new credentials object asks the service itself, so a token merely kept by the app would not
  // pass.
  EXPECT_EQ(platform::linux_os::make_credentials(account)->read_token().value(), "plain-secret");
  EXPECT_EQ(auth::load(s.app()), (auth::AuthState{"plain-secret", kParsedProfile}));

  // The clear is under test, and it also removes the item this test left in the real service.
  ASSERT_TRUE(auth::clear(s.app()).ok());
  EXPECT_EQ(platform::linux_os::make_credentials(account)->read_token().value(), std::nullopt);
  EXPECT_EQ(auth::load(s.app()), auth::AuthState{});
}

}  // namespace
