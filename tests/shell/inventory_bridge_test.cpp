// The plug-in inventory over the automation bridge of the real executable on the Linux face,
// with a plug-in tree under HOME, against the stand-in cloud service.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/json.h"
#include "inventory/bundle_fixture.h"
#include "inventory/metadata.h"
#include "shell/bridge_process.h"
#include "support/cloud_standin.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using core::Json;

Json answer(const std::string& text) {
  auto parsed = core::parse_json(text);
  return parsed ? *parsed : Json{{"unparsed", text}};
}

// A Linux VST3 bundle: module information only, with one audio class.
void linux_bundle(const fs::path& bundle, const std::string& name, const std::string& subcategories) {
  // The subcategories are passed as JSON text with their own quotes, such as "Fx|EQ" in quotation
  // marks. The architecture folder stays empty because no binary is supplied.
  test::write_file(bundle / "Contents/Resources/moduleinfo.json", test::moduleinfo_with(name, subcategories));
  fs::create_directories(bundle / "Contents/x86_64-linux");
}

// The scan submissions the stand-in received, as their JSON bodies.
std::vector<Json> submissions(test::CloudStandin& cloud) {
  std::vector<Json> out;
  // The recorded body is a string that itself holds JSON, so it is parsed a second time. The order
  // of arrival is kept.
  for (const auto& r : cloud.requests())
    if (r["target"] == "/plugins/scan-submit") out.push_back(answer(r["body"].get<std::string>()));
  return out;
}

std::vector<std::string> names_in(const Json& plugins) {
  std::vector<std::string> names;
  // Gives "Synth/fx" for a name and type. Sorting makes the comparison independent of the order in
  // which plug-ins were submitted.
  for (const auto& p : plugins) names.push_back(p["name"].get<std::string>() + "/" + p["type"].get<std::string>());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> statuses(const std::vector<std::string>& events, const char* event = "scan_progress") {
  std::vector<std::string> out;
  for (const auto& e : events) {
    Json j = answer(e);
    if (j["event"] != event) continue;
    const Json& p = j["payload"];
    // Builds "status current/total label", for instance "uninstalling 1/1 Keys". The label is the
    // payload's name if it has one, otherwise its current_name, with "-" standing for null as in
    // "trashing 0/1 -".
    out.push_back(p["status"].get<std::string>() + " " + std::to_string(p["current"].get<int>()) + "/" +
                  std::to_string(p["total"].get<int>()) +
                  (p.contains("name") ? " " + p["name"].get<std::string>()
                                      : " " + (p["current_name"].is_null() ? std::string("-")
                                                                           : p["current_name"].get<std::string>())));
  }
  return out;
}

TEST(InventoryOverBridge, ScansSubmitsAndRemoves) {
  test::TempDir home;
  const fs::path vst3 = home / ".vst3";
  linux_bundle(vst3 / "Acme/Synth.vst3", "Synth", "\"Fx|EQ\"");
  linux_bundle(vst3 / "Keys.vst3", "Keys", "\"Instrument\"");
  linux_bundle(vst3 / "Gone.vst3", "Gone", "\"Fx\"");
  // Shares its name with the Synth bundle and is counted with it as a second format, so these four
  // items make three plug-ins.
  test::write_file(home / ".clap/Synth.clap", "clap");
  // Given as SHELL below and exits at once, so the run does not depend on the shell of whoever
  // runs the tests.
  test::write_script(home / "quiet-shell", "exit 0\n");
  const std::string data = (home / "data" / "com.Varnoth.desktop").string();

  fs::create_directories(home / "system");
  test::CloudStandin cloud(home / "cloud");
  // The extra settings are written as environment assignments with quoted paths; the layout root
  // is the empty folder made just above.
  test::Bridge bridge(home, cloud.url(),
                      "VARNOTH_LAYOUT_ROOT='" + (home / "system").string() + "' SHELL='" + (home / "quiet-shell").string() + "'");
  ASSERT_NE(bridge.port(), 0) << bridge.first_line();
  // Opened before the first command, so that no early progress event is missed.
  test::EventStream events(bridge.port());

  // Without a sign-in nothing happens at all.
  EXPECT_EQ(bridge.invoke("scan_plugins"), R"({"error":"Not authenticated"})");
  EXPECT_EQ(bridge.invoke("delete_plugins_bulk", R"({"machineId":1,"items":[]})"), R"({"error":"Not authenticated"})");
  // The refused scan must not leave a scan state behind.
  EXPECT_FALSE(fs::exists(data + "/scan_state.json"));
  // Still signed out, yet the answer is about the argument: arguments are decoded before the
  // sign-in is checked.
  EXPECT_NE(bridge.invoke("scan_plugins", R"({"force":"yes"})").find("invalid args `force` for command `scan_plugins`"),
            std::string::npos);
  // An item may be given as an array, but then it needs both elements; one is refused.
  EXPECT_NE(bridge.invoke("delete_plugins_bulk", R"({"machineId":1,"items":[["only.one"]]})")
                .find("struct BulkDeleteItem with 2 elements"),
            std::string::npos);

  const std::string email = R"("email":"inv@example.com")";
  bridge.invoke("auth_request_code", "{" + email + R"(,"purpose":"register"})");
  bridge.invoke("auth_verify_code",
                "{" + email + R"(,"purpose":"register","code":")" + cloud.code_for("inv@example.com", "register") + "\"}");
  ASSERT_TRUE(answer(bridge.invoke("auth_register", "{" + email + R"(,"password":"inventory password"})")).contains("ok"));
  // Neither the refused calls nor the sign-up may have produced scan progress.
  EXPECT_TRUE(statuses(events.take()).empty());

  // First scan: every bundle read, submitted in full (nothing was submitted for this account
  // before), the library rebuilt.
  cloud.clear_requests();
  Json first = answer(bridge.invoke("scan_plugins", "{}"))["ok"];
  ASSERT_TRUE(first.is_object()) << first;
  EXPECT_EQ(first["total_scanned"], 3);
  EXPECT_EQ(first["added"], 3);
  EXPECT_EQ(first["cancelled"], false);
  EXPECT_EQ(first["extracted"], 3);
  // Kept for the unchanged scan, which must answer the same id, and for the removals, which take
  // it as an argument.
  const int machine_id = first["scanned_machine_id"];
  EXPECT_NE(machine_id, 0);
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  // Compared as a list, so a missing, added or moved key fails.
  EXPECT_EQ(keys, (std::vector<std::string>{"total_scanned", "added", "errors", "scanned_machine_id", "cancelled", "cache",
                                            "skipped_items", "from_cache", "extracted", "hidden_removed"}));
  // Events arrive apart from the command's reply, so the closing message is awaited before they
  // are taken.
  ASSERT_TRUE(events.wait_for("Готово"));
  auto seen = statuses(events.take());
  // Guards the fixed indexes up to 9 used below.
  ASSERT_GE(seen.size(), 10u);
  // A match at position 0 is a prefix test. The bundle name that follows is left open, since the
  // reading order is not fixed here.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[i].rfind("scanning " + std::to_string(i + 1) + "/3 ", 0), 0u) << seen[i];
  EXPECT_EQ(seen[3], "scanning 3/3 Scanning Waves plugins…");
  // The local scan ends with its own "done", and indexing and submission follow, so this status
  // alone does not mean the command has finished.
  EXPECT_EQ(seen[4], "done 3/3 Done");
  for (int k = 0; k < 3; ++k) EXPECT_EQ(seen[5 + k].rfind("refreshing " + std::to_string(k + 1) + "/3 Indexing ", 0), 0u);
  EXPECT_EQ(seen[8], "submitting 0/0 Отправка изменений на сервер…");
  EXPECT_EQ(seen[9].rfind("refreshing ", 0), 0u);
  EXPECT_EQ(seen.back(), "done 1/1 Готово");
  auto sent = submissions(cloud);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["mode"], "full");
  EXPECT_EQ(names_in(sent[0]["plugins"]), (std::vector<std::string>{"Gone/fx", "Keys/instrument", "Synth/fx"}));

  // The expected identifiers come from the scanner's own function, which derives them from the
  // plug-in name.
  const std::string synth_id = inventory::scanner::synthetic_bundle_id("Synth");
  const std::string keys_id = inventory::scanner::synthetic_bundle_id("Keys");
  const std::string gone_id = inventory::scanner::synthetic_bundle_id("Gone");
  Json library = answer(bridge.invoke("sync_from_db"))["ok"];
  ASSERT_EQ(library["machines"].size(), 1u) << library;
  for (const auto& plugin : library["machines"][0]["plugins"])
    if (plugin["bundle_identifier"] == synth_id) { EXPECT_EQ(plugin["formats"], Json::parse(R"(["CLAP","VST3"])")); }
  // Paths are answered with VST3 first, although the library lists the formats as CLAP, VST3.
  EXPECT_EQ(answer(bridge.invoke("get_plugin_paths", R"({"bundleIdentifier":")" + synth_id + "\"}"))["ok"],
            Json::parse(R"([{"format":"VST3","path":")" + (vst3 / "Acme/Synth.vst3").string() +
                        R"("},{"format":"CLAP","path":")" + (home / ".clap/Synth.clap").string() + R"("}])"));

  // Unchanged: only the machine list is asked (what the service holds), the cached library
  // and this machine's id are answered.
  cloud.clear_requests();
  // A null force is accepted and behaves like an ordinary scan: the three plug-ins come from the
  // cache.
  Json unchanged = answer(bridge.invoke("scan_plugins", R"({"force":null})"))["ok"];
  EXPECT_EQ(unchanged["scanned_machine_id"], machine_id);
  EXPECT_EQ(unchanged["from_cache"], 3);
  ASSERT_EQ(cloud.requests().size(), 1u);
  EXPECT_EQ(cloud.requests()[0]["target"], "/machines");

  // Touched, deleted and moved: exactly that change is sent.
  test::set_mtime(vst3 / "Keys.vst3/Contents/Resources/moduleinfo.json", std::time(nullptr) + 100);
  fs::remove_all(vst3 / "Gone.vst3");
  fs::create_directories(vst3 / "Moved");
  // The identifier depends on the name and not on the folder, so a moved bundle is the same
  // plug-in with a new path.
  fs::rename(vst3 / "Acme/Synth.vst3", vst3 / "Moved/Synth.vst3");
  cloud.clear_requests();
  ASSERT_TRUE(answer(bridge.invoke("scan_plugins"))["ok"].is_object());
  sent = submissions(cloud);
  ASSERT_EQ(sent.size(), 1u);
  // Keys is sent because its module file now carries a time 100 seconds ahead, and Synth because
  // its path changed. Synth must not appear among the removed ones.
  EXPECT_EQ(names_in(sent[0]["plugins"]), (std::vector<std::string>{"Keys/instrument", "Synth/fx"}));
  EXPECT_EQ(sent[0]["removed_bundle_ids"], Json::array({gone_id}));

  // A submission the service fails is sent again by the next scan.
  linux_bundle(vst3 / "New.vst3", "New", "\"Fx\"");
  // The fault applies once, so the next submission gets through.
  cloud.fault({{"method", "POST"}, {"path", "/plugins/scan-submit"}, {"status", 500}, {"times", 1}});
  EXPECT_EQ(bridge.invoke("scan_plugins"), R"({"error":"HTTP 500 Internal Server Error"})");
  cloud.clear_requests();
  ASSERT_TRUE(answer(bridge.invoke("scan_plugins"))["ok"].is_object());
  sent = submissions(cloud);
  ASSERT_EQ(sent.size(), 1u);
  // The failed submission must not mark New as sent. Only New goes out again, as the earlier
  // changes were already accepted.
  EXPECT_EQ(names_in(sent[0]["plugins"]), (std::vector<std::string>{"New/fx"}));
  // Drops the events so far; a "done" left over from a scan would otherwise satisfy the wait after
  // the bulk removal.
  events.take();

  // Removal: the bundle, its sibling and its emptied vendor folder go to the Trash.
  Json removed = answer(bridge.invoke("delete_plugin_installation", "{\"machineId\":" + std::to_string(machine_id) +
                                                                        R"(,"pluginName":"Synth","bundleIdentifier":")" +
                                                                        synth_id + "\"}"))["ok"];
  ASSERT_TRUE(removed.is_object()) << removed;
  EXPECT_EQ(removed["deleted"].size(), 2u) << removed;
  // Synth was installed in two formats but is one entry in the library, so one is removed there.
  EXPECT_EQ(removed["backend_removed"], 1);
  EXPECT_FALSE(fs::exists(vst3 / "Moved"));
  EXPECT_TRUE(fs::exists(home / "data/Trash/files/Synth.vst3"));
  // The vendor folder is a Trash entry of its own, beside the bundle that was taken out of it.
  EXPECT_TRUE(fs::exists(home / "data/Trash/files/Moved"));
  library = answer(bridge.invoke("sync_from_db"))["ok"];
  for (const auto& plugin : library["machines"][0]["plugins"]) EXPECT_NE(plugin["bundle_identifier"], synth_id);

  Json bulk = answer(bridge.invoke("delete_plugins_bulk", "{\"machineId\":" + std::to_string(machine_id) +
                                                              R"(,"items":[{"bundle_identifier":")" + keys_id +
                                                              R"(","plugin_name":"Keys"}]})"))["ok"];
  // The whole reply is pinned, including the empty lists and zero counts.
  EXPECT_EQ(bulk, Json::parse(R"({"succeeded":[")" + keys_id +
                              R"("],"failed":[],"trashed_paths":1,"trash_errors":[],"hidden_removed_count":0,"trashed":[")" + keys_id + R"("]})"));
  ASSERT_TRUE(events.wait_for("\"done\""));
  // A different event name is selected here. The count stays at 0/1 while files are trashed and
  // reaches 1/1 when the plug-in itself is handled.
  EXPECT_EQ(statuses(events.take(), "bulk_delete_progress"),
            (std::vector<std::string>{"trashing 0/1 -", "trashed 0/1 -", "uninstalling 1/1 Keys", "done 1/1 -"}));

  // A forced scan submits everything with pruning.
  cloud.clear_requests();
  ASSERT_TRUE(answer(bridge.invoke("scan_plugins", R"({"force":true})"))["ok"].is_object());
  sent = submissions(cloud);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["mode"], "full");
  EXPECT_EQ(sent[0]["prune"], true);
  // New is the one left on disk: Gone was deleted, and Synth and Keys were moved to the Trash.
  EXPECT_EQ(names_in(sent[0]["plugins"]), (std::vector<std::string>{"New/fx"}));
}

}  // namespace
