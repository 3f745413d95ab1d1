#include "core/cache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/auth_store.h"
#include "core/command.h"
#include "store_app.h"

namespace {

namespace fs = std::filesystem;

class CacheCommands : public testing::Test {
 protected:
  CacheCommands() {
    table_.add("load_local_cache", core::Runs::Async, core::cache::load_local_cache);
    table_.add("persist_cache", core::Runs::Async, core::cache::persist_cache, {"data"});
  }
  core::Result<core::JsonText> call(const char* name, const char* args = "{}") {
    return table_.find(name)->call(s_.app(), *core::parse_json(args));
  }
  fs::path file() const { return s_.file("cache.json"); }
  static void sign_in(const test::StoreApp& s, const std::string& profile_id) {
    core::Profile profile{profile_id, profile_id + "@example.test", "USER", "ACTIVE", "2026-01-01"};
    ASSERT_TRUE(core::auth_store::save(s.app(), {"token", profile}).ok());
  }
  void sign_in(const std::string& profile_id) { sign_in(s_, profile_id); }
  // A library's compact text as it is answered to an account, and its file text as it is
  // saved for it.
  static std::string of(const std::string& compact, const std::string& profile_id) {
    core::Json json = *core::parse_json(compact);
    json["profile_id"] = profile_id;
    return core::to_compact(json);
  }
  static std::string saved_for(const std::string& compact, const std::string& profile_id) {
    return core::to_pretty(*core::parse_json(of(compact, profile_id)));
  }
  core::Result<core::JsonText> persist(const std::string& library) {
    return call("persist_cache", ("{\"data\":" + library + "}").c_str());
  }

  test::StoreApp s_;
  core::CommandTable table_;
};

TEST_F(CacheCommands, DamagedFilesAnswerNull) {
  const char* damaged[] = {
      "[]", "{}", R"({"synced_at":5,"mach)", R"({"synced_at":5,"machines":[{"id":1,"name":"n","model":"m","plugins":[{"id":1,"machine_id":1,"name":"p"}]}]})",
      R"({"synced_at":5,"machines":[{"id":1,"name":"n","model":"m","plugins":[{"id":1,"machine_id":1,"name":"p","plugin_type":"fx","formats":null}]}]})",
      R"({"synced_at":5,"machines":[]} {"synced_at":6,"machines":[]})", R"({"synced_at":5,"machines":[],"synced_at":6})",
  };
  EXPECT_EQ(call("load_local_cache").value(), "null") << "no file";
  EXPECT_FALSE(fs::exists(s_.data())) << "a load creates nothing";
  sign_in("p1");
  for (const char* text : damaged) {
    test::write_file(file(), text);
    EXPECT_EQ(call("load_local_cache").value(), "null") << text;
  }
  test::write_file(file(), "{\"synced_at\":5,\"machines\":[\xC3]}");
  EXPECT_EQ(call("load_local_cache").error(), "stream did not contain valid UTF-8");
}

TEST_F(CacheCommands, PersistThenLoadWritesEveryFieldAndDropsUnknownKeys) {
  sign_in("p1");
  ASSERT_EQ(call("persist_cache",
                 R"({"data":{"synced_at":9,"extra":1,"profile_id":"p1","machines":[[3,"Mac","M1",[[1,3,"P",null,null,null,null,"fx",null]]]]}})")
                .value(),
            "null");
  const std::string expected =
      R"({"synced_at":9,"machines":[{"id":3,"name":"Mac","model":"M1","plugins":[{"id":1,"machine_id":3,"name":"P","vendor":null,"vendor_url":null,"vendor_email":null,"version":null,"plugin_type":"fx","categories":null,"bundle_identifier":null,"is_favorite":false,"image_url":null,"description":null,"formats":[]}]}],"profile_id":"p1"})";
  EXPECT_EQ(call("load_local_cache").value(), expected);
  const std::string text = test::read_file(file());
  EXPECT_EQ(text.substr(0, 20), "{\n  \"synced_at\": 9,\n");
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text, saved_for(expected, "p1")) << "the account follows the library's own fields";
}

TEST_F(CacheCommands, PersistMergesNothingAndARefusedArgumentKeepsTheFile) {
  sign_in("p1");
  ASSERT_EQ(call("persist_cache", R"({"data":{"synced_at":5,"machines":[[1,"a","b",[]]],"profile_id":"p1"}})").value(), "null");
  ASSERT_EQ(call("persist_cache", R"({"data":{"machines":[],"profile_id":"p1","synced_at":5}})").value(), "null");
  EXPECT_EQ(call("load_local_cache").value(), R"({"synced_at":5,"machines":[],"profile_id":"p1"})");
  const std::string before = test::read_file(file());
  for (const char* bad : {R"({"data":{"machines":[],"profile_id":"p1"}})",
                          R"({"data":{"synced_at":-1,"machines":[],"profile_id":"p1"}})",
                          R"({"data":{"synced_at":1.5,"machines":[],"profile_id":"p1"}})",
                          R"({"data":{"synced_at":5,"machines":[],"profile_id":1}})", "{}"}) {
    EXPECT_FALSE(call("persist_cache", bad).ok()) << bad;
  }
  EXPECT_EQ(test::read_file(file()), before);
}

// The answer is held between loads and after a save, and given again only while the file
// holds the very text it came from and the account it was saved for is signed in: each step
// changes the file or the sign-in, then loads.
TEST_F(CacheCommands, TheHeldAnswerFollowsTheFileAndTheAccountThroughEveryChange) {
  sign_in("p1");
  const std::string a = R"({"synced_at":5,"machines":[{"id":1,"name":"a","model":"m","plugins":[]}]})";
  const std::string b = R"({"synced_at":6,"machines":[{"id":1,"name":"b","model":"m","plugins":[]}]})";
  const auto pretty = [](const std::string& compact) { return core::to_pretty(*core::parse_json(compact)); };
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string answer;
  };
  const std::vector<Step> steps = {
      {"saved", [&] { ASSERT_TRUE(persist(of(a, "p1")).ok()); }, of(a, "p1")},
      {"loaded again", [] {}, of(a, "p1")},
      {"another account signed in", [&] { sign_in("p2"); }, "null"},
      {"signed out", [&] { ASSERT_TRUE(core::auth_store::clear(s_.app()).ok()); }, "null"},
      {"the first account back", [&] { sign_in("p1"); }, of(a, "p1")},
      {"rewritten in place, same size", [&] { test::write_file(file(), saved_for(b, "p1")); }, of(b, "p1")},
      {"damaged", [&] { test::write_file(file(), saved_for(b, "p1").substr(1)); }, "null"},
      {"the saved text back", [&] { test::write_file(file(), saved_for(a, "p1")); }, of(a, "p1")},
      {"saved for another account", [&] { test::write_file(file(), saved_for(a, "p2")); }, "null"},
      {"of no known account", [&] { test::write_file(file(), pretty(a)); }, "null"},
      {"compact text", [&] { test::write_file(file(), of(b, "p1")); }, of(b, "p1")},
      {"removed", [&] { fs::remove(file()); }, "null"},
  };
  for (const auto& step : steps) {
    step.change();
    EXPECT_EQ(call("load_local_cache").value(), step.answer) << step.what;
  }
  test::StoreApp other;
  sign_in(other, "p1");
  test::write_file(other.file("cache.json"), saved_for(a, "p1"));
  EXPECT_EQ(table_.find("load_local_cache")->call(other.app(), *core::parse_json("{}")).value(), of(a, "p1"))
      << "another folder";
}

// A file left alone for a while is answered from its stamp without being read; every way
// another process may change it still shows at the next load. Each case starts from a file
// of its own folder, written a few seconds before, loaded once (which stamps it) and then
// changed.
TEST(CacheSettledFile, IsAnsweredFromItsStampUntilItChangesInAnyWay) {
  const std::string a = R"({"synced_at":5,"machines":[{"id":1,"name":"a","model":"m","plugins":[]}]})";
  const std::string b = R"({"synced_at":6,"machines":[{"id":1,"name":"b","model":"m","plugins":[]}]})";
  const auto answered = [](const std::string& compact, const char* account) {
    core::Json json = *core::parse_json(compact);
    json["profile_id"] = account;
    return core::to_compact(json);
  };
  const auto saved = [&](const std::string& compact, const char* account) {
    return core::to_pretty(*core::parse_json(answered(compact, account)));
  };
  const auto write_at_once = [](const fs::path& file, const std::string& text) {
    int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"left as it is", [](const fs::path&) {}, answered(a, "p1")},
      {"replaced through a rename, same size",
       [&](const fs::path& file) {
         test::write_file(file.string() + ".new", saved(b, "p1"));
         fs::rename(file.string() + ".new", file);
       },
       answered(b, "p1")},
      {"rewritten in place, same size", [&](const fs::path& file) { write_at_once(file, saved(b, "p1")); },
       answered(b, "p1")},
      {"rewritten with its modification time put back",
       [&](const fs::path& file) {
         struct stat before {};
         ASSERT_EQ(::stat(file.c_str(), &before), 0);
         write_at_once(file, saved(b, "p1"));
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
       },
       answered(b, "p1")},
      {"saved for another account", [&](const fs::path& file) { write_at_once(file, saved(a, "p2")); }, "null"},
      {"removed", [](const fs::path& file) { fs::remove(file); }, "null"},
  };
  core::CommandTable table;
  table.add("load_local_cache", core::Runs::Async, core::cache::load_local_cache);
  std::vector<std::unique_ptr<test::StoreApp>> folders;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto& s = *folders.emplace_back(std::make_unique<test::StoreApp>());
    core::Profile profile{"p1", "p1@example.test", "USER", "ACTIVE", "2026-01-01"};
    ASSERT_TRUE(core::auth_store::save(s.app(), {"token", profile}).ok());
    test::write_file(s.file("cache.json"), saved(a, "p1"));
  }
  // Longer than the steps of any file system's times.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto load = [&] { return table.find("load_local_cache")->call(folders[i]->app(), core::Json::object()); };
    ASSERT_EQ(load().value(), answered(a, "p1")) << cases[i].what;
    ASSERT_EQ(load().value(), answered(a, "p1")) << cases[i].what << ": from the stamp";
    cases[i].change(folders[i]->file("cache.json"));
    EXPECT_EQ(load().value(), cases[i].answer) << cases[i].what;
  }
}

// The page hands back the library it was answered, with the account it came from, and a
// library in the record's own forms names no account. Signed in, a library naming that
// account or none is saved as that account's and answered to it; one naming another account
// (a copy kept from an account signed out since) is refused. Signed out, every library is
// refused. A refusal leaves the file, and what the account signed in is answered, as they were.
TEST_F(CacheCommands, ALibraryHandedBackIsSavedForTheSignedInAccountUnlessItNamesAnother) {
  const std::string mine = R"({"synced_at":5,"machines":[{"id":1,"name":"mine","model":"m","plugins":[]}]})";
  const std::string theirs = R"({"synced_at":6,"machines":[{"id":2,"name":"theirs","model":"m","plugins":[]}]})";
  const std::string as_array = R"([7,[[3,"arrayed","m",[[1,3,"P",null,null,null,null,"fx",null]]]]])";
  const std::string array_answer =
      R"({"synced_at":7,"machines":[{"id":3,"name":"arrayed","model":"m","plugins":[{"id":1,"machine_id":3,"name":"P","vendor":null,"vendor_url":null,"vendor_email":null,"version":null,"plugin_type":"fx","categories":null,"bundle_identifier":null,"is_favorite":false,"image_url":null,"description":null,"formats":[]}]}]})";
  const char* kOther = "The library belongs to another account and was not saved";
  const char* kNobody = "Nobody is signed in and the library was not saved";
  struct Case {
    const char* what;
    std::optional<std::string> signed_in;  // none: signed out
    std::string library;
    std::string answer;  // "null" (saved, and then answered to p1 as `saved`) or the refusal
    std::string saved;   // the library's compact text without its account
  };
  const std::vector<Case> cases = {
      {"its own", "p1", of(mine, "p1"), "null", mine},
      {"the object form, naming no account", "p1", theirs, "null", theirs},
      {"the array form", "p1", as_array, "null", array_answer},
      {"another account's", "p1", of(theirs, "p2"), kOther, ""},
      {"naming an empty account", "p1", of(theirs, ""), kOther, ""},
      {"handed back while nobody is signed in", std::nullopt, of(theirs, "p1"), kNobody, ""},
      {"naming no account, nobody signed in", std::nullopt, theirs, kNobody, ""},
      {"the array form, nobody signed in", std::nullopt, as_array, kNobody, ""},
  };
  sign_in("p1");
  ASSERT_EQ(persist(of(mine, "p1")).value(), "null");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sign_in("p1");
    const std::string file_before = test::read_file(file());
    const std::string answered_before = call("load_local_cache").value().text();
    if (c.signed_in) sign_in(*c.signed_in);
    else ASSERT_TRUE(core::auth_store::clear(s_.app()).ok());
    auto answer = persist(c.library);
    EXPECT_EQ(answer.ok() ? answer->text() : answer.error(), c.answer);
    sign_in("p1");
    if (c.answer == "null") {
      EXPECT_EQ(call("load_local_cache").value(), of(c.saved, "p1"));
      EXPECT_EQ(test::read_file(file()), saved_for(c.saved, "p1"));
    } else {
      EXPECT_EQ(test::read_file(file()), file_before);
      EXPECT_EQ(call("load_local_cache").value(), answered_before);
    }
  }
  sign_in("p2");
  ASSERT_EQ(persist(of(theirs, "p2")).value(), "null") << "its own library";
  EXPECT_EQ(call("load_local_cache").value(), of(theirs, "p2"));
}

// A save that cannot be made gives the save's own error, signed in or not: the shell's text
// without a data folder, the system's text when the file cannot be replaced.
TEST_F(CacheCommands, AFailedSaveGivesItsOwnError) {
  const std::string library = R"({"synced_at":5,"machines":[]})";
  sign_in("p1");
  std::filesystem::create_directories(file());
  EXPECT_EQ(persist(library).error(), "Is a directory (os error 21)");
  s_.lose_data_folder();
  EXPECT_EQ(persist(library).error(), "unknown path");
}

}  // namespace
