// Chains and catalog administration driven over the automation bridge of the real
// executable, against the stand-in cloud service with one administrator.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>

#include "api/scan.h"
#include "core/json.h"
#include "shell/bridge_process.h"
#include "support/cloud_standin.h"
#include "support/test_support.h"

namespace {

using core::Json;

// Takes an administrator and then an ordinary account through the chain and catalog commands,
// sending a command name with JSON arguments and comparing the parsed reply. The steps of the
// single test depend on their order: the scan submitted first makes the entries that are later
// paged, approved, rejected and illustrated, and the chain kept by the administrator is the one
// the second account must fail to reach. A reply that isn't JSON is wrapped under "unparsed", so
// it fails a comparison with its text shown.
Json answer(const std::string& text) {
  auto parsed = core::parse_json(text);
  return parsed ? *parsed : Json{{"unparsed", text}};
}

class ChainsCatalogOverBridge : public testing::Test {
 protected:
  // Signs up and in through the bridge; the account's token.
  std::string sign_up(const std::string& email) {
    // A fragment without braces, so each request can add its own fields:
    // {"email":"a@b","purpose":"register"}.
    const std::string who = R"("email":")" + email + "\"";
    bridge_.invoke("auth_request_code", "{" + who + R"(,"purpose":"register"})");
    bridge_.invoke("auth_verify_code",
                   "{" + who + R"(,"purpose":"register","code":")" + cloud_.code_for(email, "register") + "\"}");
    EXPECT_TRUE(answer(bridge_.invoke("auth_register", "{" + who + R"(,"password":"bridge password"})")).contains("ok"));
    // The token is needed outside the bridge: the test calls the scan API directly with it.
    return answer(bridge_.invoke("auth_load"))["ok"]["token"];
  }

  // The command's answer: its "ok" value, or {"error": text}.
  Json ok(const std::string& command, const Json& args = Json::object()) {
    Json reply = answer(bridge_.invoke(command, core::to_compact(args)));
    // The key is tested, not its value, so {"ok":null} gives null, while an error reply comes back
    // whole and shows up in the failed comparison.
    return reply.contains("ok") ? reply["ok"] : reply;
  }
  std::string error(const std::string& command, const Json& args = Json::object()) {
    Json reply = answer(bridge_.invoke(command, core::to_compact(args)));
    // A successful reply becomes "no error: ..." with its text, which cannot equal an expected
    // refusal.
    return reply.value("error", "no error: " + core::to_compact(reply));
  }

  // Declaration order matters: the service is built inside the folder and the bridge needs the
  // service's URL. Destruction runs the other way, so the bridge goes first and the folder last.
  test::TempDir home_;
  test::CloudStandin cloud_{home_ / "cloud", std::string("admin@example.test")};
  test::Bridge bridge_{home_, cloud_.url()};
};

core::ScanPluginItem plugin(const std::string& name, const std::string& bundle) {
  core::ScanPluginItem i;
  i.name = name;
  i.vendor = "Vendor";
  i.type = "fx";
  i.categories = std::vector<std::string>{"EQ"};
  i.bundle_identifier = bundle;
  return i;
}

// The record as the page must receive it: these keys in this order.
void expect_keys(const Json& record, const std::vector<std::string>& keys) {
  // A record that isn't an object leaves the list empty, so the comparison below fails instead of
  // the loop throwing.
  std::vector<std::string> got;
  if (record.is_object())
    for (const auto& [k, v] : core::members(record)) got.push_back(k);
  EXPECT_EQ(got, keys) << record;
}

const std::vector<std::string> kSummaryKeys = {"id", "name", "description", "type", "itemsCount", "createdAt", "updatedAt"};
const std::vector<std::string> kEntryKeys = {"bundleIdentifier", "name", "vendor", "imageUrl", "description", "status",
                                             "createdAt"};

TEST_F(ChainsCatalogOverBridge, AnAdministratorEditsChainsAndModeratesTheCatalog) {
  // A port of 0 ends the test before a command is sent.
  ASSERT_NE(bridge_.port(), 0) << bridge_.first_line();
  const std::string token = sign_up("admin@example.test");
  ::setenv("Varnoth_API_BASE_URL", cloud_.url().c_str(), 1);
  ASSERT_TRUE(api::scan_submit_full(token, "Studio", "Mac", {plugin("A", "com.a"), plugin("B", "com.b"),
                                                             plugin("C", "com.vendor.My Plug/1")}, true).ok());
  ::unsetenv("Varnoth_API_BASE_URL");

  // Chains.
  Json created = ok("chain_create", {{"name", "Vocals"}, {"chainType", "bus"}, {"description", "lead"}});
  expect_keys(created, kSummaryKeys);
  const int id = created["id"];
  // The id and both times are copied from the reply itself, so the comparison pins the name,
  // description, type and item count.
  EXPECT_EQ(created, (Json{{"id", id}, {"name", "Vocals"}, {"description", "lead"}, {"type", "bus"}, {"itemsCount", 0},
                           {"createdAt", created["createdAt"]}, {"updatedAt", created["updatedAt"]}}));
  EXPECT_EQ(ok("chains_list"), Json::array({created}));
  // Just the name is sent; the description must keep its earlier value.
  Json renamed = ok("chain_update", {{"chainId", id}, {"name", "Lead vocals"}});
  EXPECT_EQ(renamed["name"], "Lead vocals");
  EXPECT_EQ(renamed["description"], "lead");
  // A null chainType counts as not given, so the type stays "bus".
  Json described = ok("chain_update", {{"chainId", id}, {"description", "dry"}, {"chainType", nullptr}});
  EXPECT_EQ(described["description"], "dry");
  EXPECT_EQ(described["type"], "bus");

  std::vector<int> items;
  for (const char* bundle : {"com.a", "com.b", "com.vendor.My Plug/1"}) {
    Json item = ok("chain_add_item", {{"chainId", id}, {"bundleIdentifier", bundle}});
    expect_keys(item, {"id", "position", "notes", "plugin"});
    expect_keys(item["plugin"], {"id", "bundleIdentifier", "name", "vendor", "categories", "imageUrl", "status"});
    // The size is read before the push below, so the expected positions are 0, 1 and 2.
    EXPECT_EQ(item["position"], items.size());
    EXPECT_EQ(item["notes"], nullptr);
    EXPECT_EQ(item["plugin"]["bundleIdentifier"], bundle);
    EXPECT_EQ(item["plugin"]["vendor"], "Vendor");
    EXPECT_EQ(item["plugin"]["categories"], Json::array({"EQ"}));
    EXPECT_EQ(item["plugin"]["imageUrl"], nullptr);
    EXPECT_EQ(item["plugin"]["status"], "PENDING");
    items.push_back(item["id"]);
  }
  EXPECT_EQ(ok("chain_update_item_notes", {{"chainId", id}, {"itemId", items[1]}, {"notes", "warm"}}), nullptr);
  // The update answers null, so the stored note has to be read back through the chain.
  EXPECT_EQ(ok("chain_get", {{"chainId", id}})["items"][1]["notes"], "warm");
  EXPECT_EQ(ok("chain_update_item_notes", {{"chainId", id}, {"itemId", items[1]}, {"notes", nullptr}}), nullptr);
  EXPECT_EQ(ok("chain_reorder", {{"chainId", id}, {"itemIds", {items[2], items[1], items[0]}}}), nullptr);
  // The reordered chain is third, second, first. Taking out the middle one must close the gap: the
  // first item moves from position 2 to 1.
  EXPECT_EQ(ok("chain_delete_item", {{"chainId", id}, {"itemId", items[1]}}), nullptr);
  Json detail = ok("chain_get", {{"chainId", id}});
  expect_keys(detail, {"id", "name", "description", "type", "createdAt", "updatedAt", "items"});
  ASSERT_EQ(detail["items"].size(), 2u) << detail;
  EXPECT_EQ(detail["items"][0]["id"], items[2]);
  EXPECT_EQ(detail["items"][0]["position"], 0);
  EXPECT_EQ(detail["items"][1]["id"], items[0]);
  EXPECT_EQ(detail["items"][1]["position"], 1);
  EXPECT_EQ(detail["items"][1]["notes"], nullptr);
  EXPECT_EQ(ok("chains_list")[0]["itemsCount"], 2);
  EXPECT_EQ(ok("chain_delete", {{"chainId", id}}), nullptr);
  EXPECT_EQ(ok("chains_list"), Json::array());
  // Created after the empty list was checked, and left in place so the later refusals concern a
  // chain that exists.
  const int kept = ok("chain_create", {{"name", "Kept"}})["id"];

  // The catalog, as the scan made it.
  Json page = ok("admin_get_catalog", {{"status", "PENDING"}, {"limit", 2}, {"offset", 0}});
  ASSERT_EQ(page.size(), 2u) << page;
  expect_keys(page[0], kEntryKeys);
  EXPECT_EQ(page[0]["bundleIdentifier"], "com.a");
  EXPECT_EQ(page[1]["bundleIdentifier"], "com.b");
  EXPECT_EQ(page[0]["name"], "A");
  EXPECT_EQ(page[0]["imageUrl"], nullptr);
  // Three entries are pending. With a limit of 2, offset 0 gave two of them and offset 2 gives the
  // one left.
  Json rest = ok("admin_get_catalog", {{"status", "PENDING"}, {"limit", 2}, {"offset", 2}});
  ASSERT_EQ(rest.size(), 1u) << rest;
  EXPECT_EQ(rest[0]["bundleIdentifier"], "com.vendor.My Plug/1");
  // Approval answers the bare status, whereas setting a status answers the whole entry.
  EXPECT_EQ(ok("admin_approve_catalog", {{"bundleId", "com.vendor.My Plug/1"}}), "APPROVED");
  Json rejected = ok("admin_set_catalog_status", {{"bundleId", "com.b"}, {"status", "REJECTED"}});
  expect_keys(rejected, kEntryKeys);
  EXPECT_EQ(rejected["status"], "REJECTED");
  // One entry is approved, com.b is rejected and com.a is still pending, hence a single result.
  EXPECT_EQ(ok("admin_get_catalog", {{"limit", 10}, {"offset", 0}, {"status", "APPROVED"}}).size(), 1u);

  // Held as integers so that the argument becomes a JSON array of numbers; the same vector is
  // turned back into a string to check the served body.
  const std::vector<int> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                0, 0, 0, 64, 0, 0, 0, 32, 8, 6, 0, 0, 0, 255, 0};
  Json image = ok("admin_upload_catalog_image",
                  {{"bundleId", "com.a"}, {"bytes", png}, {"filename", "image.png"}, {"mimeType", "image/png"}});
  expect_keys(image, {"url", "size", "mimeType", "width", "height"});
  EXPECT_EQ(image["size"], png.size());
  EXPECT_EQ(image["mimeType"], "image/png");
  EXPECT_EQ(image["width"], 64);
  EXPECT_EQ(image["height"], 32);
  const std::string url = image["url"];
  // The port is the text after the last colon; searching from the end skips the colon of the
  // scheme.
  httplib::Client images("127.0.0.1", std::stoi(cloud_.url().substr(cloud_.url().rfind(':') + 1)));
  // The image URL starts with the service's own URL, so cutting off that length leaves the path to
  // request.
  auto served = images.Get(url.substr(cloud_.url().size()).c_str());
  ASSERT_TRUE(served) << url;
  EXPECT_EQ(served->body, std::string(png.begin(), png.end()));
  Json library = ok("sync_from_db");
  EXPECT_EQ(library["machines"][0]["plugins"][0]["bundle_identifier"], "com.a");
  EXPECT_EQ(library["machines"][0]["plugins"][0]["image_url"], url);
  // The sentence is made of the scanned name, vendor and category: "A", "Vendor" and "EQ".
  EXPECT_EQ(ok("admin_generate_catalog_description", {{"bundleId", "com.a"}}), "A by Vendor, a plug-in for EQ.");
  // Read again through the catalog to show that the description was stored, not just answered.
  EXPECT_EQ(ok("admin_get_catalog", {{"limit", 1}, {"offset", 0}})[0]["description"], "A by Vendor, a plug-in for EQ.");

  // An ordinary account moderates nothing and sees none of the administrator's chains.
  EXPECT_EQ(ok("auth_logout"), nullptr);
  sign_up("plain@example.test");
  // Rows of command and arguments, run twice: here for a signed-in account without the role, and
  // below with nobody signed in, where the expected refusal differs.
  const Json catalog_calls[][2] = {
      {"admin_get_catalog", {{"limit", 1}, {"offset", 0}}},
      {"admin_set_catalog_status", {{"bundleId", "com.a"}, {"status", "REJECTED"}}},
      {"admin_approve_catalog", {{"bundleId", "com.a"}}},
      {"admin_upload_catalog_image", {{"bundleId", "com.a"}, {"bytes", {1}}, {"filename", "f"}, {"mimeType", "image/png"}}},
      {"admin_generate_catalog_description", {{"bundleId", "com.a"}}},
  };
  for (const auto& c : catalog_calls) EXPECT_EQ(error(c[0].get<std::string>(), c[1]), "Administrator role required") << c[0];
  // The chain exists but belongs to the administrator; the answer is the one for a missing chain,
  // not a refusal over rights.
  EXPECT_EQ(error("chain_get", {{"chainId", kept}}), "Chain not found");
  EXPECT_EQ(error("chain_delete", {{"chainId", kept}}), "Chain not found");

  // Signed out, nothing is sent.
  EXPECT_EQ(ok("auth_logout"), nullptr);
  // Cleared after the sign-out, so a request made by signing out cannot be counted against the
  // calls below.
  cloud_.clear_requests();
  const Json all_calls[][2] = {
      {"chains_list", Json::object()},
      {"chain_get", {{"chainId", kept}}},
      {"chain_create", {{"name", "x"}}},
      {"chain_update", {{"chainId", kept}}},
      {"chain_delete", {{"chainId", kept}}},
      {"chain_add_item", {{"chainId", kept}, {"bundleIdentifier", "com.a"}}},
      {"chain_update_item_notes", {{"chainId", kept}, {"itemId", 1}}},
      {"chain_delete_item", {{"chainId", kept}, {"itemId", 1}}},
      {"chain_reorder", {{"chainId", kept}, {"itemIds", Json::array()}}},
  };
  for (const auto& c : all_calls) EXPECT_EQ(error(c[0].get<std::string>(), c[1]), "Not authenticated") << c[0];
  for (const auto& c : catalog_calls) EXPECT_EQ(error(c[0].get<std::string>(), c[1]), "Not authenticated") << c[0];
  // An empty list shows that the executable itself refused the calls, without asking the service.
  EXPECT_TRUE(cloud_.requests().empty()) << cloud_.requests();
}

}  // namespace
