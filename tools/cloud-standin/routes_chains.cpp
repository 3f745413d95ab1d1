// The chains of each account: ordered lists of catalog plug-ins with notes. A chain of
// another account is answered like an unknown one. Item positions run 0, 1, 2... after every
// change, and every change of a chain or its items moves its updatedAt.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "service.h"

namespace standin {
namespace {

// Requests under /chains are resolved to an account and a chain by owned_chain(), and to an item
// by owned_item() where the path names one, before a handler reads the body or changes a row.
// Handlers validate the whole body first, then write, call touch() and build the reply from what
// is stored or was just written. The items live in their own table and refer to catalog entries,
// so their plug-in details come from the catalog at each read. add_chain_routes() creates the two
// tables and then registers the three groups of routes.
constexpr const char* kSummary =
    "SELECT c.id, c.name, c.description, c.type, (SELECT COUNT(*) FROM chain_items i WHERE i.chain_id = c.id), "
    "c.created_at, c.updated_at FROM chains c ";

// Reads the columns of kSummary by index, so the two have to change together.
Json summary_of(const Statement& s) {
  return Json{{"id", s.integer(0)},       {"name", s.text(1)},      {"description", text_or_null(s.optional_text(2))},
              {"type", s.text(3)},        {"itemsCount", s.integer(4)}, {"createdAt", s.text(5)},
              {"updatedAt", s.text(6)}};
}

// The account is part of the condition, so a chain of someone else gives none just as a missing
// one does. owned_chain() relies on this for its check.
std::optional<Json> summary(Service& service, std::int64_t account_id, std::int64_t chain_id) {
  auto s = service.db().query((std::string(kSummary) + "WHERE c.id = ? AND c.account_id = ?").c_str(), chain_id,
                              account_id);
  if (!s.step()) return std::nullopt;
  return summary_of(s);
}

// Name, image and status are joined from the catalog rather than copied into the chain, so a
// change made by an administrator shows in existing chains on the next read.
Json items_of(Service& service, std::int64_t chain_id) {
  auto s = service.db().query(
      "SELECT i.id, i.position, i.notes, e.id, e.bundle_identifier, e.name, e.vendor, e.categories, e.image_url, "
      "e.status FROM chain_items i JOIN catalog_entries e ON e.id = i.catalog_id WHERE i.chain_id = ? "
      "ORDER BY i.position",
      chain_id);
  Json items = Json::array();
  while (s.step()) {
    Json plugin{{"id", s.integer(3)},         {"bundleIdentifier", s.text(4)},
                {"name", text_or_null(s.optional_text(5))}, {"vendor", text_or_null(s.optional_text(6))},
                {"categories", categories_of(s.optional_text(7))},   {"imageUrl", text_or_null(s.optional_text(8))},
                {"status", s.text(9)}};
    items.push_back(Json{{"id", s.integer(0)}, {"position", s.integer(1)}, {"notes", text_or_null(s.optional_text(2))},
                         {"plugin", plugin}});
  }
  return items;
}

// Builds the full list and picks one element, so a single item has the same shape as in the
// chain's detail. Gives JSON null when the chain has no such item.
Json item(Service& service, std::int64_t chain_id, std::int64_t item_id) {
  for (auto& i : items_of(service, chain_id))
    if (i["id"] == item_id) return i;
  return nullptr;
}

// Handlers call this after their change and before reading a summary, so that the reply already
// shows the new time.
void touch(Service& service, std::int64_t chain_id) {
  service.db().query("UPDATE chains SET updated_at = ? WHERE id = ?", Service::now_text(), chain_id).run();
}

// Positions 0, 1, 2... in the order of `ids`.
void renumber(Service& service, const std::vector<std::int64_t>& ids) {
  // The ids 7, 3, 5 get the positions 0, 1, 2. Rows are matched by id alone, so the caller must
  // pass every item of one chain and no others. Two items may share a position halfway through,
  // which the table allows because position is not unique.
  for (std::size_t i = 0; i < ids.size(); ++i)
    service.db().query("UPDATE chain_items SET position = ? WHERE id = ?", static_cast<std::int64_t>(i), ids[i]).run();
}

std::vector<std::int64_t> item_ids(Service& service, std::int64_t chain_id) {
  // The id settles the order should two items have the same position.
  auto s = service.db().query("SELECT id FROM chain_items WHERE chain_id = ? ORDER BY position, id", chain_id);
  std::vector<std::int64_t> ids;
  while (s.step()) ids.push_back(s.integer(0));
  return ids;
}

// True for an empty text as well as for one made of spaces, tabs and line breaks.
bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// A member that must be a string or null when present; false (and 400) otherwise.
bool optional_text(const Json& body, const char* key, std::optional<std::string>& out, Response& res) {
  auto it = body.find(key);
  // Leaves `out` untouched, so a missing member and a null one look alike afterwards; a caller
  // that must tell them apart asks the body itself.
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_string()) {
    Service::fail(res, 400, std::string(key) + " must be a string");
    return false;
  }
  out = it->get<std::string>();
  return true;
}

// The name, description and type of a chain's body, each a string or null when present;
// otherwise answers 400 and gives none.
struct ChainFields {
  std::optional<std::string> name, description, type;
};

std::optional<ChainFields> chain_fields(const Json& body, Response& res) {
  ChainFields f;
  // The || stops at the first member of the wrong type, so only one error is written to the
  // response.
  if (!optional_text(body, "name", f.name, res) || !optional_text(body, "description", f.description, res) ||
      !optional_text(body, "type", f.type, res))
    return std::nullopt;
  return f;
}

// An empty description is kept as none.
std::optional<std::string> description_value(const std::optional<std::string>& text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The account and the chain of /chains/{id}...; otherwise answers 401 or 404 and gives none.
struct Owned {
  Account account;
  std::int64_t chain_id;
};

std::optional<Owned> owned_chain(Service& service, const Request& req, Response& res) {
  auto account = service.authenticate(req, res);
  if (!account) return std::nullopt;
  // An id that does not parse gets the same 404 as a chain that does not exist.
  auto id = Service::parse_id(req.matches[1].str());
  if (!id || !summary(service, account->id, *id)) {
    Service::fail(res, 404, "Chain not found");
    return std::nullopt;
  }
  return Owned{*account, *id};
}

// The item of /chains/{id}/items/{itemId} within an owned chain.
std::optional<std::int64_t> owned_item(Service& service, const Owned& chain, const Request& req, Response& res) {
  // The second capture is the item's id, so this fits only routes whose pattern has both groups.
  auto id = Service::parse_id(req.matches[2].str());
  // Requiring the chain as well keeps an item of another chain from being reached through this
  // one.
  if (!id || !service.db().query("SELECT 1 FROM chain_items WHERE id = ? AND chain_id = ?", *id, chain.chain_id).step()) {
    Service::fail(res, 404, "Item not found");
    return std::nullopt;
  }
  return id;
}

void chain_list_routes(Service& service) {
  service.on("GET", "/chains", [&service](const Request& req, Response& res) {
    auto account = service.authenticate(req, res);
    if (!account) return;
    // Ids grow with each insert, so descending order puts the newest chain first.
    auto s = service.db().query((std::string(kSummary) + "WHERE c.account_id = ? ORDER BY c.id DESC").c_str(), account->id);
    Json chains = Json::array();
    while (s.step()) chains.push_back(summary_of(s));
    Service::reply(res, 200, chains);
  });

  service.on("POST", "/chains", [&service](const Request& req, Response& res) {
    auto account = service.authenticate(req, res);
    if (!account) return;
    auto body = Service::object_body(req, res);
    if (!body) return;
    auto f = chain_fields(*body, res);
    if (!f) return;
    // A missing name, a null one and one such as "   " are all refused here.
    if (!f->name || blank(*f->name)) return Service::fail(res, 400, "Name is required");
    // Taken once, so that a new chain starts with equal creation and update times.
    std::string now = Service::now_text();
    service.db()
        .query("INSERT INTO chains (account_id, name, description, type, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
               account->id, *f->name, description_value(f->description), f->type.value_or("track"), now, now)
        .run();
    // last_id() has to be read before any other insert. The summary exists because the row was
    // just added for this same account.
    Service::reply(res, 200, *summary(service, account->id, service.db().last_id()));
  });
}

void chain_routes(Service& service) {
  service.on("GET", R"(/chains/([^/]+))", [&service](const Request& req, Response& res) {
    auto chain = owned_chain(service, req, res);
    if (!chain) return;
    Json detail = *summary(service, chain->account.id, chain->chain_id);
    // The detail replaces the count with the items themselves.
    detail.erase("itemsCount");
    detail["items"] = items_of(service, chain->chain_id);
    Service::reply(res, 200, detail);
  });

  // Changes only the keys present; a null or empty description clears it.
  service.on("PATCH", R"(/chains/([^/]+))", [&service](const Request& req, Response& res) {
    auto chain = owned_chain(service, req, res);
    if (!chain) return;
    auto body = Service::object_body(req, res);
    if (!body) return;
    auto f = chain_fields(*body, res);
    if (!f) return;
    // A name that is present but null leaves f->name empty and is refused, while an absent name
    // passes and stays unchanged. This is the last check, so a refused body has changed nothing.
    if (body->contains("name") && (!f->name || blank(*f->name))) return Service::fail(res, 400, "Name is required");
    if (f->name) service.db().query("UPDATE chains SET name = ? WHERE id = ?", *f->name, chain->chain_id).run();
    // Asks the body rather than f->description, which is empty for an absent key too; testing the
    // field would make it impossible to clear a description with null.
    if (body->contains("description"))
      service.db()
          .query("UPDATE chains SET description = ? WHERE id = ?", description_value(f->description), chain->chain_id)
          .run();
    // A null type is treated like an absent one, since the column cannot hold NULL.
    if (f->type) service.db().query("UPDATE chains SET type = ? WHERE id = ?", *f->type, chain->chain_id).run();
    touch(service, chain->chain_id);
    Service::reply(res, 200, *summary(service, chain->account.id, chain->chain_id));
  });

  service.on("DELETE", R"(/chains/([^/]+))", [&service](const Request& req, Response& res) {
    auto chain = owned_chain(service, req, res);
    if (!chain) return;
    // Only the chain is named; its items are left to the ON DELETE CASCADE of chain_items, which
    // SQLite applies only while foreign key enforcement is on.
    service.db().query("DELETE FROM chains WHERE id = ?", chain->chain_id).run();
    Service::reply(res, 200, Json{{"id", chain->chain_id}, {"deleted", true}});
  });

  service.on("PATCH", R"(/chains/([^/]+)/reorder)", [&service](const Request& req, Response& res) {
    auto chain = owned_chain(service, req, res);
    if (!chain) return;
    auto body = Service::object_body(req, res);
    if (!body) return;
    const std::string wrong = "itemIds must list every item of the chain once";
    auto list = body->find("itemIds");
    if (list == body->end() || !list->is_array()) return Service::fail(res, 400, wrong);
    std::vector<std::int64_t> order;
    for (const auto& id : *list) {
      if (!id.is_number_integer()) return Service::fail(res, 400, wrong);
      order.push_back(id.get<std::int64_t>());
    }
    auto current = item_ids(service, chain->chain_id);
    // Equal sets mean that no item is missing or foreign, and equal sizes that none is repeated:
    // for the items 4 and 9, the list 4, 4, 9 passes the first test but has three elements instead
    // of two. An empty list is accepted for an empty chain.
    if (std::set<std::int64_t>(order.begin(), order.end()) != std::set<std::int64_t>(current.begin(), current.end()) ||
        order.size() != current.size())
      return Service::fail(res, 400, wrong);
    renumber(service, order);
    touch(service, chain->chain_id);
    Service::reply(res, 200, Json{{"id", chain->chain_id}, {"itemIds", order}});
  });
}

void item_routes(Service& service) {
  service.on("POST", R"(/chains/([^/]+)/items)", [&service](const Request& req, Response& res) {
    auto chain = owned_chain(service, req, res);
    if (!chain) return;
    auto body = Service::object_body(req, res);
    if (!body) return;
    std::optional<std::string> bundle, notes;
    if (!optional_text(*body, "bundleIdentifier", bundle, res) || !optional_text(*body, "notes", notes, res)) return;
    if (!bundle) return Service::fail(res, 400, "bundleIdentifier is required");
    // The plug-in must already be in the catalog, whatever its moderation status. Nothing stops
    // the same one from being added to a chain twice.
    auto entry = service.db().query("SELECT id FROM catalog_entries WHERE bundle_identifier = ?", *bundle);
    if (!entry.step()) return Service::fail(res, 404, "Plugin not found");
    // Positions have no gaps, so the count is the next free one: with items at 0, 1 and 2 the new
    // item gets 3 and goes to the end.
    auto position = static_cast<std::int64_t>(item_ids(service, chain->chain_id).size());
    service.db()
        .query("INSERT INTO chain_items (chain_id, position, notes, catalog_id) VALUES (?, ?, ?, ?)", chain->chain_id,
               position, notes, entry.integer(0))
        .run();
    // Taken straight after the insert, while the last inserted row is still the new item.
    std::int64_t id = service.db().last_id();
    touch(service, chain->chain_id);
    Service::reply(res, 200, item(service, chain->chain_id, id));
  });

  service.on("PATCH", R"(/chains/([^/]+)/items/([^/]+))", [&service](const Request& req, Response& res) {
    auto chain = owned_chain(service, req, res);
    if (!chain) return;
    auto id = owned_item(service, *chain, req, res);
    if (!id) return;
    auto body = Service::object_body(req, res);
    if (!body) return;
    std::optional<std::string> notes;
    if (!optional_text(*body, "notes", notes, res)) return;
    // Unlike the PATCH of a chain, an absent key is not skipped: notes is then empty and the
    // column becomes NULL, as it does for null. An empty text is stored as it is.
    service.db().query("UPDATE chain_items SET notes = ? WHERE id = ?", notes, *id).run();
    touch(service, chain->chain_id);
    Service::reply(res, 200, Json{{"id", *id}, {"notes", text_or_null(notes)}});
  });

  service.on("DELETE", R"(/chains/([^/]+)/items/([^/]+))", [&service](const Request& req, Response& res) {
    auto chain = owned_chain(service, req, res);
    if (!chain) return;
    auto id = owned_item(service, *chain, req, res);
    if (!id) return;
    service.db().query("DELETE FROM chain_items WHERE id = ?", *id).run();
    // Closes the gap: after the middle one of three is removed, the positions 0 and 2 become 0 and
    // 1. The next insert depends on this, because it uses the count as its position.
    renumber(service, item_ids(service, chain->chain_id));
    touch(service, chain->chain_id);
    Service::reply(res, 200, Json{{"id", *id}, {"deleted", true}});
  });
}

}  // namespace

void add_chain_routes(Service& service) {
  service.db().create_table(
      "chains",
      "id INTEGER PRIMARY KEY AUTOINCREMENT, account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, "
      "name TEXT NOT NULL, description TEXT, type TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL");
  // An item belongs to its chain and is deleted with it, but catalog_id has no such rule, so with
  // enforcement on SQLite refuses to delete a catalog entry that a chain still uses.
  service.db().create_table(
      "chain_items",
      "id INTEGER PRIMARY KEY AUTOINCREMENT, chain_id INTEGER NOT NULL REFERENCES chains(id) ON DELETE CASCADE, "
      "position INTEGER NOT NULL, notes TEXT, catalog_id INTEGER NOT NULL REFERENCES catalog_entries(id)");
  // Each id in the patterns is a single segment without a slash, so matched against a whole path,
  // the chain, reorder and item routes do not overlap.
  chain_list_routes(service);
  chain_routes(service);
  item_routes(service);
}

}  // namespace standin
