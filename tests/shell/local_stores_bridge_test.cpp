// The local stores and the router's refusals driven over the automation bridge of the real
// executable, on a fresh data folder.

#include <gtest/gtest.h>

#include <filesystem>

#include "shell/bridge_process.h"
#include "support/test_support.h"

namespace {

// Checks what the executable answers from its own data folder, with no cloud service started.
// Replies are compared as exact text, so key order, defaults and error wording are part of what is
// checked. Some records are saved through a command, while others, such as the signed-in account
// and the plug-in paths, are written straight into the folder for the running process to pick up.
// Each test gets a new folder and process, so nothing carries over between them.
class LocalStoresOverBridge : public testing::Test {
 protected:
  std::filesystem::path data() const { return home_ / "data" / "com.Varnoth.desktop"; }

  test::TempDir home_;
  // No service is started at this address, so the commands tested here have to be answered
  // locally. The folder is declared first because the bridge is built from it.
  test::Bridge bridge_{home_, "http://127.0.0.1:9"};
};

TEST_F(LocalStoresOverBridge, RefusesUnknownNamesAndMissingArgumentsWithoutTouchingFiles) {
  ASSERT_NE(bridge_.port(), 0) << bridge_.first_line();
  struct Case {
    const char* command;
    const char* args;
    const char* answer;
  } cases[] = {
      {"set_plugin_description", R"({"bundleIdentifier":"a","description":"b"})",
       R"({"error":"Command set_plugin_description not found"})"},
      {"Load_settings", "{}", R"({"error":"Command Load_settings not found"})"},
      {"load_settings%20", "{}", R"({"error":"Command load_settings  not found"})"},
      {"save_settings", R"({"setting":{"viewMode":"grid","startInFavorites":true}})",
       R"({"error":"invalid args `settings` for command `save_settings`: command save_settings missing required key settings"})"},
      {"delete_machine", R"({"machineId":"3"})",
       R"({"error":"invalid args `machineId` for command `delete_machine`: invalid type: string \"3\", expected i32"})"},
  };
  // Names match exactly, including case. The "%20" arrives decoded, which is why that answer has
  // two spaces before "not found". A misspelt key counts as missing, and the text "3" is not
  // converted to a number.
  for (const auto& c : cases) EXPECT_EQ(bridge_.invoke(c.command, c.args), c.answer) << c.command;
  // The data folder itself must not exist, so even creating it for a refused command would fail
  // here.
  EXPECT_FALSE(std::filesystem::exists(data())) << "no store was written";
}

TEST_F(LocalStoresOverBridge, AnswersAndKeepsTheLocalRecords) {
  ASSERT_NE(bridge_.port(), 0) << bridge_.first_line();
  // On a new folder the missing records are answered as nulls or an empty list, not as errors.
  EXPECT_EQ(bridge_.invoke("auth_load"), R"({"ok":{"token":null,"profile":null}})");
  EXPECT_EQ(bridge_.invoke("load_local_cache"), R"({"ok":null})");
  EXPECT_EQ(bridge_.invoke("get_plugin_paths", R"({"bundleIdentifier":"com.x"})"), R"({"ok":[]})");

  // Settings may be given as an array in field order: "grid" is the view mode and true is
  // startInFavorites. The fields left out come back below as null or false.
  EXPECT_EQ(bridge_.invoke("save_settings", R"({"settings":["grid",true]})"), R"({"ok":null})");
  EXPECT_EQ(bridge_.invoke("load_settings"),
            R"({"ok":{"viewMode":"grid","startInFavorites":true,"dismissedUpdateVersion":null,"lastSeenReleaseAt":null,"permissionsOnboardingShown":false}})");

  // Keys in any order, an unknown key and a short plug-in array come back in the record's form.
  const std::string library =
      R"({"machines":[{"plugins":[[1,2,"Pro-Q",null,null,null,"3.0","fx",null],)"
      R"({"plugin_type":"instrument","name":"Vital","machine_id":2,"id":5,"extra":1}],)"
      R"("model":"Mac14,3","name":"Studio","id":2}],"synced_at":1700000000,"profile_id":"p1"})";
  // The library of the account signed in is kept for it, and answered to it with its account.
  test::write_file(data() / "auth.json",
                   R"({"token":null,"profile":{"id":"p1","email":"a@b.c","role":"USER","status":"ACTIVE","createdAt":"x"}})");
  // Accepted because the library's profile_id equals the id in auth.json. The token there is null,
  // so the profile is enough to count as signed in for this command.
  EXPECT_EQ(bridge_.invoke("persist_cache", std::string(R"({"data":)") + library + "}"), R"({"ok":null})");
  // Neither plug-in supplies a value for these fields, so both end with the same defaults.
  const std::string plugin_tail = R"("categories":null,"bundle_identifier":null,"is_favorite":false,"image_url":null,"description":null,"formats":[])";
  // The short array is read by position: 1 is the id, 2 the machine, then the name, three nulls
  // for the vendor fields, version "3.0" and type "fx". Fields past its end get defaults. The
  // unknown key "extra" is dropped, and the keys come back in the record's order, not the order
  // sent.
  EXPECT_EQ(bridge_.invoke("load_local_cache"),
            std::string(R"({"ok":{"synced_at":1700000000,"machines":[{"id":2,"name":"Studio","model":"Mac14,3","plugins":[)") +
                R"({"id":1,"machine_id":2,"name":"Pro-Q","vendor":null,"vendor_url":null,"vendor_email":null,"version":"3.0","plugin_type":"fx",)" +
                plugin_tail + R"(},{"id":5,"machine_id":2,"name":"Vital","vendor":null,"vendor_url":null,"vendor_email":null,"version":null,"plugin_type":"instrument",)" +
                plugin_tail + R"(}]}],"profile_id":"p1"}})");

  test::write_file(data() / "plugin_paths.json",
                   R"({"paths":{"com.x":[{"format":"VST3","path":"/Library/Audio/Plug-Ins/VST3/X.vst3"},["Extra","/Library/X"]]},"pkg_checked":["com.x"]})");
  // A path may be stored as an object or as a format and path pair; both are answered as objects,
  // in the stored order.
  EXPECT_EQ(bridge_.invoke("get_plugin_paths", R"({"bundleIdentifier":"com.x"})"),
            R"({"ok":[{"format":"VST3","path":"/Library/Audio/Plug-Ins/VST3/X.vst3"},{"format":"Extra","path":"/Library/X"}]})");
  // Identifiers are compared with their case, so the upper-case form finds nothing.
  EXPECT_EQ(bridge_.invoke("get_plugin_paths", R"({"bundleIdentifier":"COM.X"})"), R"({"ok":[]})");
}

// The library in the record's own forms (the object without an account, the array) is saved
// through the router as the signed-in account's and answered to it; another account's is
// refused and the file kept; signed out, every library is refused with its own sentence.
TEST_F(LocalStoresOverBridge, KeepsTheRecordsFormsForTheSignedInAccountAlone) {
  ASSERT_NE(bridge_.port(), 0) << bridge_.first_line();
  const std::string signed_in =
      R"({"token":null,"profile":{"id":"p1","email":"a@b.c","role":"USER","status":"ACTIVE","createdAt":"x"}})";
  const std::string plugin =
      R"({"id":1,"machine_id":2,"name":"Pro-Q","vendor":null,"vendor_url":null,"vendor_email":null,"version":null,"plugin_type":"fx","categories":null,"bundle_identifier":null,"is_favorite":false,"image_url":null,"description":null,"formats":[]})";
  const std::string kOther = R"({"error":"The library belongs to another account and was not saved"})";
  const std::string kNobody = R"({"error":"Nobody is signed in and the library was not saved"})";
  struct Case {
    const char* what;
    // Decides whether auth.json exists during the save. In the loop, the bare name signed_in is
    // the file's text and not this flag.
    bool signed_in;
    std::string library;
    std::string answer;
    std::string loaded;  // what load_local_cache answers p1 afterwards
  };
  const std::string object_answer =
      R"({"ok":{"synced_at":5,"machines":[{"id":2,"name":"Studio","model":"M","plugins":[)" + plugin + R"(]}],"profile_id":"p1"}})";
  const std::string array_answer =
      R"({"ok":{"synced_at":6,"machines":[{"id":2,"name":"Laptop","model":"M","plugins":[]}],"profile_id":"p1"}})";
  // The rows build on each other, since the file is kept between them. The first two replace the
  // library, and the three refused ones must still load the array form's result. The synced_at
  // values run from 5 to 9, so a library saved by mistake would show.
  const Case cases[] = {
      {"the object form", true,
       R"({"synced_at":5,"machines":[{"id":2,"name":"Studio","model":"M","plugins":[[1,2,"Pro-Q",null,null,null,null,"fx",null]]}]})",
       R"({"ok":null})", object_answer},
      {"the array form", true, R"([6,[[2,"Laptop","M",[]]]])", R"({"ok":null})", array_answer},
      {"another account's", true, R"({"synced_at":7,"machines":[],"profile_id":"p2"})", kOther, array_answer},
      {"signed out, the object form", false, R"({"synced_at":8,"machines":[]})", kNobody, array_answer},
      {"signed out, the array form", false, R"([9,[]])", kNobody, array_answer},
  };
  const auto file = data() / "cache.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Empty for the first row, when no file exists yet. The text is used for the refused rows,
    // which must leave the file byte for byte as it was.
    const std::string before = std::filesystem::exists(file) ? test::read_file(file) : "";
    // The process is not restarted between rows, so writing or removing the file has to take
    // effect on the next command.
    if (c.signed_in) test::write_file(data() / "auth.json", signed_in);
    else std::filesystem::remove(data() / "auth.json");
    EXPECT_EQ(bridge_.invoke("persist_cache", R"({"data":)" + c.library + "}"), c.answer);
    if (c.answer != R"({"ok":null})") { EXPECT_EQ(test::read_file(file), before) << "the file is kept"; }
    // Signs p1 in again, so that after a signed-out row the kept library can still be loaded and
    // compared.
    test::write_file(data() / "auth.json", signed_in);
    EXPECT_EQ(bridge_.invoke("load_local_cache"), c.loaded);
  }
}

}  // namespace
