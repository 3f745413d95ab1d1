// The stand-in's chains and catalog: chains belong to their account and keep their items'
// positions, catalog entries come from scan submissions, and every catalog administration
// route checks the administrator role before anything else.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>

#include "api/catalog.h"
#include "api/chains.h"
#include "api/library.h"
#include "api/scan.h"
#include "library/account.h"
#include "support/cloud_standin.h"
#include "support/test_support.h"

namespace {

core::ScanPluginItem plugin(const std::string& name, const std::string& bundle) {
  core::ScanPluginItem i;
  i.name = name;
  i.vendor = "Vendor";
  i.type = "fx";
  i.categories = std::vector<std::string>{"EQ", "Filter"};
  i.bundle_identifier = bundle;
  return i;
}

std::vector<std::int32_t> positions(const api::ChainDetail& chain) {
  std::vector<std::int32_t> out;
  for (const auto& item : chain.items) out.push_back(item.position);
  return out;
}

std::vector<std::string> bundles(const api::ChainDetail& chain) {
  std::vector<std::string> out;
  for (const auto& item : chain.items) out.push_back(item.plugin.bundleIdentifier);
  return out;
}

std::vector<std::string> bundles(const std::vector<api::CatalogEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.bundleIdentifier);
  return out;
}

class StandinChainsCatalog : public testing::Test {
 protected:
  StandinChainsCatalog() {
    ::setenv("Varnoth_API_BASE_URL", cloud_->url().c_str(), 1);
    admin_ = test::sign_up(*cloud_, "admin@example.test");
    user_ = test::sign_up(*cloud_, "user@example.test");
  }
  ~StandinChainsCatalog() override { ::unsetenv("Varnoth_API_BASE_URL"); }

  void submit(const std::string& token, const std::vector<core::ScanPluginItem>& items) {
    ASSERT_TRUE(api::scan_submit_full(token, "Studio", "Mac14,3", items, true).ok());
  }

  test::TempDir data_;
  std::unique_ptr<test::CloudStandin> cloud_ = std::make_unique<test::CloudStandin>(data_.path(), "admin@example.test");
  std::string admin_, user_;
};

TEST_F(StandinChainsCatalog, ChainsBelongToTheirAccountAndKeepTheirPositions) {
  submit(user_, {plugin("A", "com.a"), plugin("B", "com.b"), plugin("C", "com.c")});
  EXPECT_EQ(api::create_chain(user_, {"  ", std::nullopt, std::nullopt}).error(), "Name is required");
  auto first = api::create_chain(user_, {"Drums", "", std::nullopt});
  auto second = api::create_chain(user_, {"Vocals", "lead", "group"});
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->type, "track");
  EXPECT_EQ(first->description, std::nullopt);
  EXPECT_EQ(second->type, "group");
  auto list = api::get_chains(user_);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "Vocals");  // newest first

  const std::int32_t id = second->id;
  EXPECT_EQ(api::add_chain_item(user_, id, {"com.none", std::nullopt}).error(), "Plugin not found");
  std::vector<std::int32_t> items;
  for (const char* b : {"com.a", "com.b", "com.c"}) {
    auto item = api::add_chain_item(user_, id, {b, b == std::string("com.b") ? std::optional<std::string>("n") : std::nullopt});
    ASSERT_TRUE(item.ok()) << item.error();
    EXPECT_EQ(item->position, static_cast<std::int32_t>(items.size()));
    EXPECT_EQ(item->plugin.name, std::optional<std::string>(std::string(b) == "com.a" ? "A" : b == std::string("com.b") ? "B" : "C"));
    EXPECT_EQ(item->plugin.status, "PENDING");
    items.push_back(item->id);
  }
  EXPECT_EQ(api::get_chains(user_)->at(0).itemsCount, 3);

  // Reordering needs every item exactly once.
  const std::string wrong = "itemIds must list every item of the chain once";
  for (const auto& order : std::vector<std::vector<std::int32_t>>{
           {}, {items[0], items[1]}, {items[0], items[0], items[1]}, {items[0], items[1], items[2], items[2]}, {items[0], items[1], 999}})
    EXPECT_EQ(api::reorder_chain_items(user_, id, order).error(), wrong);
  ASSERT_TRUE(api::reorder_chain_items(user_, id, {items[2], items[0], items[1]}).ok());
  EXPECT_EQ(bundles(*api::get_chain(user_, id)), (std::vector<std::string>{"com.c", "com.a", "com.b"}));
  ASSERT_TRUE(api::delete_chain_item(user_, id, items[0]).ok());
  auto detail = api::get_chain(user_, id);
  EXPECT_EQ(bundles(*detail), (std::vector<std::string>{"com.c", "com.b"}));
  EXPECT_EQ(positions(*detail), (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(detail->items[1].notes, "n");
  EXPECT_EQ(api::get_chains(user_)->at(0).itemsCount, 2);

  // Items of another chain, and unknown ones, are not found.
  EXPECT_EQ(api::delete_chain_item(user_, first->id, items[1]).error(), "Item not found");
  EXPECT_EQ(api::update_chain_item_notes(user_, id, items[0], "x").error(), "Item not found");
  ASSERT_TRUE(api::update_chain_item_notes(user_, id, items[1], std::nullopt).ok());
  EXPECT_EQ(api::get_chain(user_, id)->items[1].notes, std::nullopt);

  // An update changes only what it sends; an empty description clears it.
  auto renamed = api::update_chain(user_, id, {"Lead vocals", std::nullopt, std::nullopt});
  EXPECT_EQ(renamed->description, "lead");
  EXPECT_EQ(renamed->type, "group");
  EXPECT_EQ(api::update_chain(user_, id, {std::nullopt, "", std::nullopt})->description, std::nullopt);
  EXPECT_EQ(api::update_chain(user_, id, {"", std::nullopt, std::nullopt}).error(), "Name is required");

  // Another account sees none of it.
  EXPECT_TRUE(api::get_chains(admin_)->empty());
  EXPECT_EQ(api::get_chain(admin_, id).error(), "Chain not found");
  EXPECT_EQ(api::update_chain(admin_, id, {}).error(), "Chain not found");
  EXPECT_EQ(api::delete_chain(admin_, id).error(), "Chain not found");
  EXPECT_EQ(api::add_chain_item(admin_, id, {"com.a", std::nullopt}).error(), "Chain not found");
  EXPECT_EQ(api::get_chain(user_, -1).error(), "Chain not found");
  EXPECT_EQ(api::get_chains("not a token").error(), "Unauthorized");

  ASSERT_TRUE(api::delete_chain(user_, id).ok());
  EXPECT_EQ(api::get_chain(user_, id).error(), "Chain not found");
  EXPECT_EQ(api::get_chains(user_)->size(), 1u);
}

TEST_F(StandinChainsCatalog, EveryAdministrationRouteChecksTheRoleFirst) {
  const std::string role = "Administrator role required";
  const std::uint8_t png[] = {1};
  EXPECT_EQ(api::get_catalog(user_, std::nullopt, 1, 0).error(), role);
  EXPECT_EQ(api::set_catalog_status(user_, "com.none", "BOGUS").error(), role);
  EXPECT_EQ(api::approve_catalog_entry(user_, "com.none").error(), role);
  EXPECT_EQ(api::upload_catalog_image(user_, "com.none", png, "f", "text/plain").error(), role);
  EXPECT_EQ(api::generate_catalog_description(user_, "com.none").error(), role);
  httplib::Client raw("127.0.0.1", std::stoi(cloud_->url().substr(cloud_->url().rfind(':') + 1)));
  auto res = raw.Get("/admin/catalog", {{"Authorization", "Bearer " + user_}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(res->body, R"({"error":"Administrator role required"})");
  res = raw.Get("/admin/catalog?limit=1&offset=0");
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(res->body, R"({"error":"Unauthorized"})");
}

TEST_F(StandinChainsCatalog, CatalogEntriesComeFromScansAndAreModerated) {
  const std::string odd = "com.vendor.My Plug/1é";
  submit(user_, {plugin("A", "com.a"), plugin("B", "com.b")});
  submit(admin_, {plugin("A again", "com.a"), plugin("Odd", odd), plugin("C", "com.c")});
  EXPECT_EQ(api::get_catalog(admin_, std::nullopt, 1, 0).ok(), true);
  auto all = api::get_catalog(admin_, std::nullopt, 10, 0);
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(bundles(*all), (std::vector<std::string>{"com.a", "com.b", odd, "com.c"}));
  EXPECT_EQ((*all)[0].name, "A");  // the first submission made the entry
  EXPECT_EQ((*all)[0].vendor, "Vendor");
  EXPECT_EQ((*all)[0].status, "PENDING");
  EXPECT_EQ(bundles(*api::get_catalog(admin_, std::nullopt, 2, 1)), (std::vector<std::string>{"com.b", odd}));
  EXPECT_TRUE(api::get_catalog(admin_, std::nullopt, 0, 0)->empty());

  EXPECT_EQ(api::approve_catalog_entry(admin_, odd)->status, "APPROVED");
  EXPECT_EQ(api::set_catalog_status(admin_, "com.b", "REJECTED")->status, "REJECTED");
  EXPECT_EQ(api::set_catalog_status(admin_, "com.b", "rejected").error(), "Unknown status");
  EXPECT_EQ(api::set_catalog_status(admin_, "com.none", "REJECTED").error(), "Catalog entry not found");
  EXPECT_EQ(api::approve_catalog_entry(admin_, "com.vendor.My Plug").error(), "Catalog entry not found");
  EXPECT_EQ(bundles(*api::get_catalog(admin_, "APPROVED", 10, 0)), (std::vector<std::string>{odd}));
  EXPECT_EQ(bundles(*api::get_catalog(admin_, "PENDING", 10, 0)), (std::vector<std::string>{"com.a", "com.c"}));
  EXPECT_TRUE(api::get_catalog(admin_, "approved", 10, 0)->empty());

  auto description = api::generate_catalog_description(admin_, "com.a");
  EXPECT_EQ(description->description, "A by Vendor, a plug-in for EQ and Filter.");
  EXPECT_EQ(api::get_catalog(admin_, std::nullopt, 1, 0)->at(0).description, description->description);

  httplib::Client raw("127.0.0.1", std::stoi(cloud_->url().substr(cloud_->url().rfind(':') + 1)));
  for (const char* query : {"", "?limit=1", "?limit=-1&offset=0", "?limit=1&offset=x"}) {
    auto res = raw.Get((std::string("/admin/catalog") + query).c_str(), {{"Authorization", "Bearer " + admin_}});
    EXPECT_EQ(res->status, 400) << query;
    EXPECT_EQ(res->body, R"({"error":"limit and offset are required"})") << query;
  }
  auto res = raw.Get("/admin/catalog?limit=1&offset=0", {{"Authorization", "Bearer " + admin_}});
  EXPECT_NE(res->body.find(R"("updatedAt":)"), std::string::npos) << res->body;
}

TEST_F(StandinChainsCatalog, ImagesAreCheckedStoredAndServed) {
  submit(user_, {plugin("A", "com.a")});
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                         0, 0, 1, 0x2C, 0, 0, 0, 200, 8, 6, 0, 0, 0};
  const std::vector<std::uint8_t> large(10 * 1024 * 1024 + 1, 7);
  const std::vector<std::uint8_t> limit(10 * 1024 * 1024, 7);
  struct Case {
    std::string bundle;
    std::span<const std::uint8_t> bytes;
    std::string type;
    std::string error;
  } refused[] = {
      {"com.none", png, "image/png", "Catalog entry not found"},
      {"com.a", png, "text/plain", "Unsupported image type"},
      {"com.a", {}, "image/png", "Empty image"},
      {"com.a", large, "image/png", "Image too large"},
  };
  for (const auto& c : refused)
    EXPECT_EQ(api::upload_catalog_image(admin_, c.bundle, c.bytes, "f", c.type).error(), c.error) << c.error;
  EXPECT_TRUE(api::upload_catalog_image(admin_, "com.a", limit, "f", "image/jpeg").ok());

  httplib::Client raw("127.0.0.1", std::stoi(cloud_->url().substr(cloud_->url().rfind(':') + 1)));
  httplib::MultipartFormDataItems other = {{"image", "x", "f.png", "image/png"}};
  auto res = raw.Post("/admin/catalog/com.a/image", {{"Authorization", "Bearer " + admin_}}, other);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, R"({"error":"file is required"})");

  auto uploaded = api::upload_catalog_image(admin_, "com.a", png, "image.png", "image/png");
  ASSERT_TRUE(uploaded.ok()) << uploaded.error();
  EXPECT_EQ(uploaded->size, png.size());
  EXPECT_EQ(uploaded->mimeType, "image/png");
  EXPECT_EQ(uploaded->width, 300);
  EXPECT_EQ(uploaded->height, 200);
  EXPECT_EQ(uploaded->url.rfind(cloud_->url() + "/catalog-images/", 0), 0u) << uploaded->url;
  auto served = raw.Get(uploaded->url.substr(cloud_->url().size()).c_str());  // no token needed
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(served->body, std::string(png.begin(), png.end()));
  EXPECT_EQ(raw.Get("/catalog-images/0123")->status, 404);

  const std::string text = "<svg/>";
  const std::vector<std::uint8_t> svg_bytes(text.begin(), text.end());
  auto svg = api::upload_catalog_image(admin_, "com.a", svg_bytes, "a.svg", "image/svg+xml");
  EXPECT_EQ(svg->width, std::nullopt);

  // The plug-in records carry their entry's image, description and status.
  auto machines = api::get_machines(user_);
  auto plugins = api::get_plugins(user_, machines->at(0).id);
  ASSERT_EQ(plugins->size(), 1u);
  EXPECT_EQ(plugins->at(0).image_url, svg->url);
}

TEST_F(StandinChainsCatalog, ChainsAndTheCatalogOutliveARestart) {
  submit(user_, {plugin("A", "com.a")});
  auto chain = api::create_chain(user_, {"Keys", "kept", std::nullopt});
  ASSERT_TRUE(api::add_chain_item(user_, chain->id, {"com.a", "warm"}).ok());
  ASSERT_TRUE(api::approve_catalog_entry(admin_, "com.a").ok());
  cloud_.reset();
  cloud_ = std::make_unique<test::CloudStandin>(data_.path(), "admin@example.test");
  ::setenv("Varnoth_API_BASE_URL", cloud_->url().c_str(), 1);
  auto detail = api::get_chain(user_, chain->id);
  ASSERT_TRUE(detail.ok()) << detail.error();
  EXPECT_EQ(detail->description, "kept");
  EXPECT_EQ(detail->items.at(0).notes, "warm");
  EXPECT_EQ(detail->items.at(0).plugin.status, "APPROVED");
  EXPECT_EQ(api::get_catalog(admin_, "APPROVED", 5, 0)->size(), 1u);
}

}  // namespace
