// The stand-in's chains and catalog: chains belong to their account and keep their items'
// positions, catalog entries come from scan submissions, and every catalog administration
// route checks the administrator role before anything else.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <map>
#include <memory>

#include "api/scan.h"
#include "catalog/catalog.h"
#include "chains/chains.h"
#include "core/auth_store.h"
#include "library/account.h"
#include "library/fixture.h"
#include "library/service.h"
#include "support/cloud_standin.h"
#include "support/test_support.h"

namespace {

// Entries differ only in name and bundle. The fixed vendor and categories show up again in later
// expectations, for example in the generated description "A by Vendor, a plug-in for EQ and
// Filter."
core::ScanPluginItem plugin(const std::string& name, const std::string& bundle) {
  core::ScanPluginItem i;
  i.name = name;
  i.vendor = "Vendor";
  i.type = "fx";
  i.categories = std::vector<std::string>{"EQ", "Filter"};
  i.bundle_identifier = bundle;
  return i;
}

// Keeps the order in which the chain lists its items and does not sort, so comparing with {0, 1}
// checks both that the numbers have no gap and that the items arrive in that order.
std::vector<std::int32_t> positions(const chains::ChainDetail& chain) {
  std::vector<std::int32_t> out;
  for (const auto& item : chain.items) out.push_back(item.position);
  return out;
}

std::vector<std::string> bundles(const chains::ChainDetail& chain) {
  std::vector<std::string> out;
  for (const auto& item : chain.items) out.push_back(item.plugin.bundleIdentifier);
  return out;
}

// The same for a page of the catalog, where the order shows how entries are sorted and paged.
std::vector<std::string> bundles(const std::vector<catalog::CatalogEntry>& entries) {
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
  // The variable belongs to the whole process; left set, it would point later tests at a server
  // that is gone.
  ~StandinChainsCatalog() override { ::unsetenv("Varnoth_API_BASE_URL"); }

  // The commands' context signed in with TOKEN, its credential kept in memory.
  const core::App& as(const std::string& token) {
    // Looking up a new token inserts an empty pointer, which the next lines fill. Later calls with
    // the same token return the same context.
    auto& session = sessions_[token];
    if (!session) {
      session = std::make_unique<Session>();
      core::AuthState signed_in;
      signed_in.token = token;
      EXPECT_TRUE(core::auth_store::save(session->app, signed_in).ok());
    }
    return session->app;
  }

  // Each call reports the same computer, so a second call for an account updates "Studio" and adds
  // no machine. A failed assertion in here leaves only this helper, and the test goes on.
  void submit(const std::string& token, const std::vector<core::ScanPluginItem>& items) {
    ASSERT_TRUE(api::scan_submit_full(token, "Studio", "Mac14,3", items, true).ok());
  }

  // Declared before `cloud_`, which needs the folder when it is built. Members are destroyed in
  // reverse order, so the server is gone before its folder is.
  test::TempDir data_;
  std::unique_ptr<test::CloudStandin> cloud_ = std::make_unique<test::CloudStandin>(data_.path(), "admin@example.test");
  std::string admin_, user_;

 private:
  // The commands here run where they are called: nothing is spawned.
  struct Inline final : core::Executor {
    // The task has finished when spawn() returns, so a test needs no waiting and can check results
    // at once.
    void spawn(std::function<void()> task) override { task(); }
    void spawn_blocking(std::function<void()> task) override { task(); }
  };
  // Everything one signed-in context needs, with a data folder and credentials of its own, so that
  // the administrator and the user don't share any stored state.
  struct Session {
    Session() {
      platform.layout.app_data = dir.path();
      platform.credentials = std::make_unique<test::MemoryCredentials>();
    }
    test::TempDir dir;
    platform::Platform platform;
    test::RecordingSink sink;
    Inline executor;
    core::AppState state;
    // Has to stay last: it is built from the four members named here, and members are built in the
    // order they are declared.
    core::App app{platform, sink, executor, state};
  };
  std::map<std::string, std::unique_ptr<Session>> sessions_;
};

// One long story in which later checks build on the state left by earlier ones: `second` is
// filled, reordered, thinned out and finally deleted, while `first` stays empty as the chain that
// the items do not belong to. Moving a step changes the positions and counts expected after it.
TEST_F(StandinChainsCatalog, ChainsBelongToTheirAccountAndKeepTheirPositions) {
  // The scan has to come first, because a chain accepts only plug-ins that the catalog knows.
  submit(user_, {plugin("A", "com.a"), plugin("B", "com.b"), plugin("C", "com.c")});
  // A name made of spaces counts as no name.
  EXPECT_EQ(chains::chain_create(as(user_), "  ", std::nullopt, std::nullopt).error(), "Name is required");
  // Leaves out the type and sends an empty description: the type becomes "track", and the
  // description is stored as none, not as an empty string.
  auto first = chains::chain_create(as(user_), "Drums", std::nullopt, "");
  auto second = chains::chain_create(as(user_), "Vocals", "group", "lead");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->type, "track");
  EXPECT_EQ(first->description, std::nullopt);
  EXPECT_EQ(second->type, "group");
  auto list = chains::chains_list(as(user_));
  ASSERT_EQ(list->size(), 2u);
  // The checks further down that read at(0) of the list rely on this order to find "Vocals".
  EXPECT_EQ((*list)[0].name, "Vocals");  // newest first

  const std::int32_t id = second->id;
  // The refused item must not take up a place: the first real one below still gets position 0.
  EXPECT_EQ(chains::chain_add_item(as(user_), id, "com.none", std::nullopt).error(), "Plugin not found");
  std::vector<std::int32_t> items;
  for (const char* b : {"com.a", "com.b", "com.c"}) {
    // Only "com.b" gets a note, so the note can be followed through the reordering and the
    // deletion. One side of each comparison is a std::string, so that text is compared and not
    // pointers.
    auto item = chains::chain_add_item(as(user_), id, b, b == std::string("com.b") ? std::optional<std::string>("n") : std::nullopt);
    ASSERT_TRUE(item.ok()) << item.error();
    // A new item goes to the end: its position is the number of items already there, so 0, 1 and
    // 2.
    EXPECT_EQ(item->position, static_cast<std::int32_t>(items.size()));
    EXPECT_EQ(item->plugin.name, std::optional<std::string>(std::string(b) == "com.a" ? "A" : b == std::string("com.b") ? "B" : "C"));
    EXPECT_EQ(item->plugin.status, "PENDING");
    items.push_back(item->id);
  }
  EXPECT_EQ(chains::chains_list(as(user_))->at(0).itemsCount, 3);

  // Reordering needs every item exactly once.
  const std::string wrong = "itemIds must list every item of the chain once";
  // In turn: nothing, one item missing, one item twice in place of another, all three with one
  // repeated, and an unknown id. The third and the last have the right length of three, so
  // counting the ids would not be enough to refuse them.
  for (const auto& order : std::vector<std::vector<std::int32_t>>{
           {}, {items[0], items[1]}, {items[0], items[0], items[1]}, {items[0], items[1], items[2], items[2]}, {items[0], items[1], 999}})
    EXPECT_EQ(chains::chain_reorder(as(user_), id, order).error(), wrong);
  // The ids are given in their new order: the third item, then the first, then the second, which
  // makes C, A, B.
  ASSERT_TRUE(chains::chain_reorder(as(user_), id, {items[2], items[0], items[1]}).ok());
  EXPECT_EQ(bundles(*chains::chain_get(as(user_), id)), (std::vector<std::string>{"com.c", "com.a", "com.b"}));
  // `items[0]` is "com.a", now in the middle. Taking it out leaves positions 0 and 2, and the last
  // item must move up to 1, as the check below expects.
  ASSERT_TRUE(chains::chain_delete_item(as(user_), id, items[0]).ok());
  auto detail = chains::chain_get(as(user_), id);
  EXPECT_EQ(bundles(*detail), (std::vector<std::string>{"com.c", "com.b"}));
  EXPECT_EQ(positions(*detail), (std::vector<std::int32_t>{0, 1}));
  // The note has moved with "com.b" to its new place.
  EXPECT_EQ(detail->items[1].notes, "n");
  EXPECT_EQ(chains::chains_list(as(user_))->at(0).itemsCount, 2);

  // Items of another chain, and unknown ones, are not found.
  EXPECT_EQ(chains::chain_delete_item(as(user_), first->id, items[1]).error(), "Item not found");
  // This item was deleted above, so its id is now as unknown as any other.
  EXPECT_EQ(chains::chain_update_item_notes(as(user_), id, items[0], "x").error(), "Item not found");
  // Passing no note clears the one that is there. This differs from chain_update(), where an
  // absent value leaves the field alone.
  ASSERT_TRUE(chains::chain_update_item_notes(as(user_), id, items[1], std::nullopt).ok());
  EXPECT_EQ(chains::chain_get(as(user_), id)->items[1].notes, std::nullopt);

  // An update changes only what it sends; an empty description clears it.
  auto renamed = chains::chain_update(as(user_), id, "Lead vocals", std::nullopt, std::nullopt);
  EXPECT_EQ(renamed->description, "lead");
  EXPECT_EQ(renamed->type, "group");
  // For the description, absent means keep and empty means clear. The name can't be cleared: an
  // empty one is refused in the next line.
  EXPECT_EQ(chains::chain_update(as(user_), id, std::nullopt, "", std::nullopt)->description, std::nullopt);
  EXPECT_EQ(chains::chain_update(as(user_), id, "", std::nullopt, std::nullopt).error(), "Name is required");

  // Another account sees none of it.
  EXPECT_TRUE(chains::chains_list(as(admin_))->empty());
  // Another account's chain gets the same answer as an id that doesn't exist, so the reply does
  // not give away that the chain is there.
  EXPECT_EQ(chains::chain_get(as(admin_), id).error(), "Chain not found");
  // An update that would change nothing still has to find the chain first.
  EXPECT_EQ(chains::chain_update(as(admin_), id, std::nullopt, std::nullopt, std::nullopt).error(), "Chain not found");
  EXPECT_EQ(chains::chain_delete(as(admin_), id).error(), "Chain not found");
  EXPECT_EQ(chains::chain_add_item(as(admin_), id, "com.a", std::nullopt).error(), "Chain not found");
  EXPECT_EQ(chains::chain_get(as(user_), -1).error(), "Chain not found");
  EXPECT_EQ(chains::chains_list(as("not a token")).error(), "Unauthorized");

  // The chain still holds two items at this point; they don't stand in the way of deleting it.
  // Afterwards only "Drums" is left.
  ASSERT_TRUE(chains::chain_delete(as(user_), id).ok());
  EXPECT_EQ(chains::chain_get(as(user_), id).error(), "Chain not found");
  EXPECT_EQ(chains::chains_list(as(user_))->size(), 1u);
}

// Nearly every request here is wrong in a second way as well: the entry doesn't exist, the status
// is unknown or the image type is unsupported. Getting the role error each time shows that the
// role is checked before any of that.
TEST_F(StandinChainsCatalog, EveryAdministrationRouteChecksTheRoleFirst) {
  const std::string role = "Administrator role required";
  const std::vector<std::uint8_t> png = {1};
  EXPECT_EQ(catalog::admin_get_catalog(as(user_), std::nullopt, 1, 0).error(), role);
  EXPECT_EQ(catalog::admin_set_catalog_status(as(user_), "com.none", "BOGUS").error(), role);
  EXPECT_EQ(catalog::admin_approve_catalog(as(user_), "com.none").error(), role);
  EXPECT_EQ(catalog::admin_upload_catalog_image(as(user_), "com.none", png, "f", "text/plain").error(), role);
  EXPECT_EQ(catalog::admin_generate_catalog_description(as(user_), "com.none").error(), role);
  httplib::Client raw("127.0.0.1", std::stoi(cloud_->url().substr(cloud_->url().rfind(':') + 1)));
  // Carries no `limit` or `offset`, which would give an administrator a 400. The user gets 403, so
  // the role is checked before the query.
  auto res = raw.Get("/admin/catalog", {{"Authorization", "Bearer " + user_}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(res->body, R"({"error":"Administrator role required"})");
  // The query is complete this time and only the token is missing: an unknown caller gets 401, a
  // known one without the role 403.
  res = raw.Get("/admin/catalog?limit=1&offset=0");
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(res->body, R"({"error":"Unauthorized"})");
}

TEST_F(StandinChainsCatalog, CatalogEntriesComeFromScansAndAreModerated) {
  // The space, the slash and the accented letter would break a request path if they were put in as
  // they are. Approving this entry works only if the whole name reaches the service unchanged.
  const std::string odd = "com.vendor.My Plug/1é";
  submit(user_, {plugin("A", "com.a"), plugin("B", "com.b")});
  // "com.a" is already known from the user's scan, so this adds no second entry and leaves the
  // name "A" alone. Only the other two are new.
  submit(admin_, {plugin("A again", "com.a"), plugin("Odd", odd), plugin("C", "com.c")});
  EXPECT_EQ(catalog::admin_get_catalog(as(admin_), std::nullopt, 1, 0).ok(), true);
  auto all = catalog::admin_get_catalog(as(admin_), std::nullopt, 10, 0);
  ASSERT_TRUE(all.ok()) << all.error();
  // Entries come in the order they were first submitted, across accounts.
  EXPECT_EQ(bundles(*all), (std::vector<std::string>{"com.a", "com.b", odd, "com.c"}));
  EXPECT_EQ((*all)[0].name, "A");  // the first submission made the entry
  EXPECT_EQ((*all)[0].vendor, "Vendor");
  EXPECT_EQ((*all)[0].status, "PENDING");
  // Skips one entry and returns two, so "com.a" and "com.c" are left out.
  EXPECT_EQ(bundles(*catalog::admin_get_catalog(as(admin_), std::nullopt, 2, 1)), (std::vector<std::string>{"com.b", odd}));
  // A limit of 0 is valid and gives an empty page; the raw requests further down show which values
  // are refused.
  EXPECT_TRUE(catalog::admin_get_catalog(as(admin_), std::nullopt, 0, 0)->empty());

  EXPECT_EQ(*catalog::admin_approve_catalog(as(admin_), odd), "APPROVED");
  EXPECT_EQ(catalog::admin_set_catalog_status(as(admin_), "com.b", "REJECTED")->status, "REJECTED");
  // Statuses are matched letter for letter, so lower case is unknown here. As a filter, lower case
  // is not an error but simply matches nothing, as the check for "approved" shows.
  EXPECT_EQ(catalog::admin_set_catalog_status(as(admin_), "com.b", "rejected").error(), "Unknown status");
  EXPECT_EQ(catalog::admin_set_catalog_status(as(admin_), "com.none", "REJECTED").error(), "Catalog entry not found");
  // The part of the odd name before its slash is not an entry of its own, so a name cut off at the
  // slash would not be found.
  EXPECT_EQ(catalog::admin_approve_catalog(as(admin_), "com.vendor.My Plug").error(), "Catalog entry not found");
  EXPECT_EQ(bundles(*catalog::admin_get_catalog(as(admin_), "APPROVED", 10, 0)), (std::vector<std::string>{odd}));
  // With one entry approved and one rejected, the two that nobody touched are still pending.
  EXPECT_EQ(bundles(*catalog::admin_get_catalog(as(admin_), "PENDING", 10, 0)), (std::vector<std::string>{"com.a", "com.c"}));
  EXPECT_TRUE(catalog::admin_get_catalog(as(admin_), "approved", 10, 0)->empty());

  auto description = catalog::admin_generate_catalog_description(as(admin_), "com.a");
  EXPECT_EQ(*description, "A by Vendor, a plug-in for EQ and Filter.");
  // The generated text is also stored in the entry. "com.a" is the first entry, so a page of one
  // is enough to read it back.
  EXPECT_EQ(catalog::admin_get_catalog(as(admin_), std::nullopt, 1, 0)->at(0).description, *description);

  httplib::Client raw("127.0.0.1", std::stoi(cloud_->url().substr(cloud_->url().rfind(':') + 1)));
  // Nothing at all, no offset, a negative limit and an offset that is not a number. The command
  // takes both values as parameters, so leaving one out needs the plain client.
  for (const char* query : {"", "?limit=1", "?limit=-1&offset=0", "?limit=1&offset=x"}) {
    auto res = raw.Get((std::string("/admin/catalog") + query).c_str(), {{"Authorization", "Bearer " + admin_}});
    EXPECT_EQ(res->status, 400) << query;
    EXPECT_EQ(res->body, R"({"error":"limit and offset are required"})") << query;
  }
  auto res = raw.Get("/admin/catalog?limit=1&offset=0", {{"Authorization", "Bearer " + admin_}});
  EXPECT_NE(res->body.find(R"("updatedAt":)"), std::string::npos) << res->body;
}

// Goes from refused uploads to stored ones. Each accepted upload replaces the entry's image, so
// the plug-in record at the end carries the SVG and not the PNG.
TEST_F(StandinChainsCatalog, ImagesAreCheckedStoredAndServed) {
  submit(user_, {plugin("A", "com.a")});
  // Only the beginning of an image, but enough for the service to report a width of 300 and a
  // height of 200.
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                         0, 0, 1, 0x2C, 0, 0, 0, 200, 8, 6, 0, 0, 0};
  // One byte over the limit of 10 MiB, which is 10,485,761 bytes. `limit` holds one byte less and
  // is accepted, so the boundary itself is allowed.
  const std::vector<std::uint8_t> large(10 * 1024 * 1024 + 1, 7);
  const std::vector<std::uint8_t> limit(10 * 1024 * 1024, 7);
  // The bytes are a view, so the table doesn't copy the large buffer. The vectors above must
  // outlive it.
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
    EXPECT_EQ(catalog::admin_upload_catalog_image(as(admin_), c.bundle, {c.bytes.begin(), c.bytes.end()}, "f", c.type).error(), c.error) << c.error;
  // The content is only the byte 7 repeated, yet it passes as a JPEG: the declared type is
  // checked, not whether the bytes match it.
  EXPECT_TRUE(catalog::admin_upload_catalog_image(as(admin_), "com.a", limit, "f", "image/jpeg").ok());

  httplib::Client raw("127.0.0.1", std::stoi(cloud_->url().substr(cloud_->url().rfind(':') + 1)));
  // The part is called "image", while the route looks for one called "file", so the upload counts
  // as having no file.
  httplib::MultipartFormDataItems other = {{"image", "x", "f.png", "image/png"}};
  auto res = raw.Post("/admin/catalog/com.a/image", {{"Authorization", "Bearer " + admin_}}, other);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, R"({"error":"file is required"})");

  auto uploaded = catalog::admin_upload_catalog_image(as(admin_), "com.a", png, "image.png", "image/png");
  ASSERT_TRUE(uploaded.ok()) << uploaded.error();
  EXPECT_EQ(uploaded->size, png.size());
  EXPECT_EQ(uploaded->mimeType, "image/png");
  EXPECT_EQ(uploaded->width, 300);
  EXPECT_EQ(uploaded->height, 200);
  // Finding the prefix at position 0 means that the address starts with it. The rest is the stored
  // image's name, which the test does not fix.
  EXPECT_EQ(uploaded->url.rfind(cloud_->url() + "/catalog-images/", 0), 0u) << uploaded->url;
  auto served = raw.Get(uploaded->url.substr(cloud_->url().size()).c_str());  // no token needed
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(served->body, std::string(png.begin(), png.end()));
  EXPECT_EQ(raw.Get("/catalog-images/0123")->status, 404);

  const std::string text = "<svg/>";
  const std::vector<std::uint8_t> svg_bytes(text.begin(), text.end());
  auto svg = catalog::admin_upload_catalog_image(as(admin_), "com.a", svg_bytes, "a.svg", "image/svg+xml");
  // An SVG is accepted without a size: the width stays empty and is not reported as 0.
  EXPECT_EQ(svg->width, std::nullopt);

  // The plug-in records carry their entry's image, description and status.
  auto machines = library::service::get_machines(user_);
  // The library is asked for the machine that submit() created, the only one this account has.
  auto plugins = library::service::get_plugins(user_, machines->at(0).id);
  ASSERT_EQ(plugins->size(), 1u);
  EXPECT_EQ(plugins->at(0).image_url, svg->url);
}

TEST_F(StandinChainsCatalog, ChainsAndTheCatalogOutliveARestart) {
  submit(user_, {plugin("A", "com.a")});
  auto chain = chains::chain_create(as(user_), "Keys", std::nullopt, "kept");
  ASSERT_TRUE(chains::chain_add_item(as(user_), chain->id, "com.a", "warm").ok());
  ASSERT_TRUE(catalog::admin_approve_catalog(as(admin_), "com.a").ok());
  // The old server has to be gone before the new one opens the folder. Assigning the new one
  // directly would build it while the old one was still running.
  cloud_.reset();
  cloud_ = std::make_unique<test::CloudStandin>(data_.path(), "admin@example.test");
  ::setenv("Varnoth_API_BASE_URL", cloud_->url().c_str(), 1);
  auto detail = chains::chain_get(as(user_), chain->id);
  ASSERT_TRUE(detail.ok()) << detail.error();
  EXPECT_EQ(detail->description, "kept");
  EXPECT_EQ(detail->items.at(0).notes, "warm");
  // The approval was given to the catalog entry, and the chain's item shows it through its
  // plug-in.
  EXPECT_EQ(detail->items.at(0).plugin.status, "APPROVED");
  EXPECT_EQ(catalog::admin_get_catalog(as(admin_), "APPROVED", 5, 0)->size(), 1u);
}

// The id of a machine of the account by its name, 0 when there is none.
std::int32_t machine_named(const std::string& token, const std::string& name) {
  auto machines = library::service::get_machines(token);
  EXPECT_TRUE(machines.ok()) << machines.error();
  // Names are compared exactly, and the first match wins.
  for (const auto& m : machines.value())
    if (m.name == name) return m.id;
  return 0;
}

// Every id the stand-in hands out grows: the id of the row deleted last is never given to a
// new one, before a restart or after it (so a late repeated removal never removes a new row).
TEST_F(StandinChainsCatalog, TheIdOfADeletedLastRowNeverComesBackNorAfterARestart) {
  submit(user_, {plugin("A", "com.a")});
  auto chain = chains::chain_create(as(user_), "Keys", std::nullopt, std::nullopt);
  ASSERT_TRUE(chain.ok());
  struct Kind {
    const char* what;
    std::function<std::int32_t()> add;  // the new row's id
    std::function<bool(std::int32_t)> remove;  // whether it was removed
  };
  const std::vector<Kind> kinds = {
      {"chain item", [&] { return chains::chain_add_item(as(user_), chain->id, "com.a", std::nullopt).value().id; },
       [&](std::int32_t id) { return chains::chain_delete_item(as(user_), chain->id, id).ok(); }},
      {"chain", [&] { return chains::chain_create(as(user_), "More", std::nullopt, std::nullopt).value().id; },
       [&](std::int32_t id) { return chains::chain_delete(as(user_), id).ok(); }},
      {"machine",
       [&] {
         // Also empties the list of plug-ins on "Studio". "Laptop" is the machine that comes and
         // goes.
         submit(user_, {});  // "Studio" stays
         EXPECT_TRUE(api::scan_submit_full(user_, "Laptop", "Mac15,1", {}, true).ok());
         return machine_named(user_, "Laptop");
       },
       [&](std::int32_t id) { return library::service::delete_machine(user_, id).ok(); }},
      {"plug-in",
       [&] {
         // "P" is the row being tested. Its removal is a second scan that lists only "A", because
         // a full scan replaces the machine's list.
         EXPECT_TRUE(api::scan_submit_full(user_, "Studio", "Mac14,3", {plugin("A", "com.a"), plugin("P", "com.p")}, true).ok());
         auto plugins = library::service::get_plugins(user_, machine_named(user_, "Studio"));
         for (const auto& p : plugins.value())
           if (p.name == "P") return p.id;
         return 0;
       },
       [&](std::int32_t) { return api::scan_submit_full(user_, "Studio", "Mac14,3", {plugin("A", "com.a")}, true).ok(); }},
  };
  std::vector<std::int32_t> last(kinds.size());
  // Adds, removes, adds and removes again. If rows up to 4 exist and the first new one gets 5,
  // then 5 is free again after the removal; an id taken as the highest existing one plus 1 would
  // be 5 a second time, where the test demands 6 or more.
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    SCOPED_TRACE(kinds[k].what);
    const std::int32_t first = kinds[k].add();
    ASSERT_TRUE(kinds[k].remove(first));
    last[k] = kinds[k].add();
    EXPECT_GT(last[k], first);
    // Removed as well, so that at the restart the highest id given out belongs to no row. The
    // service has to remember it by other means than looking at the rows.
    ASSERT_TRUE(kinds[k].remove(last[k]));
  }
  cloud_.reset();
  cloud_ = std::make_unique<test::CloudStandin>(data_.path(), "admin@example.test");
  ::setenv("Varnoth_API_BASE_URL", cloud_->url().c_str(), 1);
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    SCOPED_TRACE(kinds[k].what);
    // One addition is enough here: it must pass the highest id from before the restart.
    EXPECT_GT(kinds[k].add(), last[k]) << "after the restart";
  }
}

// A data folder that an earlier version wrote, whose tables handed a deleted row's id out
// again: the stand-in opens it with every row, and from then on its ids grow.
TEST_F(StandinChainsCatalog, DataAnEarlierVersionWroteOpensWithItsRowsAndItsIdsGrowFromThenOn) {
  test::TempDir earlier;
  {
    // Needs VARNOTH_TEST_FIXTURES to name the folder with the test data.
    std::ifstream in(std::filesystem::path(std::getenv("VARNOTH_TEST_FIXTURES")) / "cloud-standin/earlier_cloud.sql");
    std::stringstream sql;
    sql << in.rdbuf();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((earlier.path() / "cloud.sqlite3").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.str().c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  cloud_.reset();
  // No administrator is named, so this test keeps to the routes of an ordinary account.
  cloud_ = std::make_unique<test::CloudStandin>(earlier.path());
  ::setenv("Varnoth_API_BASE_URL", cloud_->url().c_str(), 1);
  // This token comes with the rows in the file. The fixture's two accounts live in the other
  // folder and are unknown here.
  const std::string token = "earlier-token";
  const core::App& app = as(token);

  auto machines = library::service::get_machines(token);
  ASSERT_TRUE(machines.ok()) << machines.error();
  ASSERT_EQ(machines->size(), 1u);
  EXPECT_EQ(machines->at(0).name, "Studio");
  EXPECT_EQ(library::service::get_plugins(token, machines->at(0).id)->size(), 2u);
  // Ids 1 and 2 are fixed by the file, so they can be written out here and below.
  auto chain = chains::chain_get(app, 1);
  ASSERT_TRUE(chain.ok()) << chain.error();
  ASSERT_EQ(chain->items.size(), 2u);
  EXPECT_EQ(chain->items[0].notes, "warm");
  EXPECT_EQ(bundles(*chain), (std::vector<std::string>{"com.a", "com.b"}));

  // Deletes the row with the id that must not come back; adding the same plug-in again has to give
  // an id above 2. The chain goes through the same steps just below, where the new id must be
  // above 1.
  ASSERT_TRUE(chains::chain_delete_item(app, 1, 2).ok());
  auto added = chains::chain_add_item(app, 1, "com.b", std::nullopt);
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_GT(added->id, 2);
  ASSERT_TRUE(chains::chain_delete(app, 1).ok());
  auto again = chains::chain_create(app, "Again", std::nullopt, std::nullopt);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_GT(again->id, 1);

  // Opened once more, the file is as the service left it.
  cloud_.reset();
  // Opening the folder a second time must neither lose nor repeat anything: both plug-ins and the
  // new chain are still there, and the deleted chain stays away.
  cloud_ = std::make_unique<test::CloudStandin>(earlier.path());
  ::setenv("Varnoth_API_BASE_URL", cloud_->url().c_str(), 1);
  EXPECT_EQ(library::service::get_plugins(token, machines->at(0).id)->size(), 2u);
  EXPECT_EQ(chains::chain_get(app, again->id)->name, "Again");
  EXPECT_FALSE(chains::chain_get(app, 1).ok());
}

}  // namespace
