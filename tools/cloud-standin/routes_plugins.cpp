// The inventory that machines submit, and the removal of one plug-in from a machine.

#include <set>
#include <tuple>

#include "service.h"

namespace standin {
namespace {

// The machine of the account with this name and model, created when it is new.
std::int64_t machine_id(Service& service, std::int64_t account_id, const std::string& name, const std::string& model) {
  // Name and model together identify a machine within the account, matching the table's UNIQUE
  // constraint: the same name with another model is a second machine.
  auto s = service.db().query("SELECT id FROM machines WHERE account_id = ? AND name = ? AND model = ?", account_id, name,
                              model);
  if (s.step()) return s.integer(0);
  service.db()
      .query("INSERT INTO machines (account_id, name, model, created_at) VALUES (?, ?, ?, ?)", account_id, name, model,
             Service::now_text())
      .run();
  // Read straight after the insert, on the same thread's connection, before another insert can
  // replace the value.
  return service.db().last_id();
}

// Drops the hidden-list entries among `bundle_ids` that no machine of the account carries.
std::int64_t drop_orphaned_hidden(Service& service, std::int64_t account_id, const std::vector<std::string>& bundle_ids) {
  // Counts the entries really deleted, so an identifier that was never hidden adds 0.
  std::int64_t dropped = 0;
  for (const auto& id : bundle_ids) {
    // The plug-ins must already be deleted when this runs, since the subquery looks at what is
    // left. It spans the account's machines: an identifier removed from one machine stays hidden
    // while a second one still carries it.
    service.db()
        .query("DELETE FROM hidden_plugins WHERE account_id = ? AND bundle_identifier = ? AND NOT EXISTS ("
               "SELECT 1 FROM plugins p JOIN machines m ON m.id = p.machine_id "
               "WHERE m.account_id = ? AND p.bundle_identifier = ?)",
               account_id, id, account_id, id)
        .run();
    dropped += service.db().changes();
  }
  return dropped;
}

// Adds or updates one submitted item on the machine; true when it was new.
bool store_item(Service& service, std::int64_t machine, const Json& item, bool& changed) {
  // An item with a bundle identifier is matched by it, so a new name updates the row. An item
  // without one is matched by name, and just against rows that have no identifier either.
  auto name = string_member(item, "name").value_or("");
  auto bundle = string_member(item, "bundle_identifier");
  Json categories = item.value("categories", Json());
  std::optional<std::string> categories_text;
  // A list is kept as JSON text, which append_categories passes on. Anything else, such as a
  // string, is stored as NULL.
  if (categories.is_array()) categories_text = categories.dump();
  // The order of this tuple must follow the column order of both the UPDATE and the INSERT below,
  // because the values are bound by position.
  auto values = std::make_tuple(name, string_member(item, "vendor"), string_member(item, "vendor_url"),
                                string_member(item, "vendor_email"), string_member(item, "version"),
                                string_member(item, "type").value_or("fx"), categories_text);

  auto existing = bundle ? service.db().query("SELECT id FROM plugins WHERE machine_id = ? AND bundle_identifier = ?",
                                              machine, *bundle)
                         : service.db().query(
                               "SELECT id FROM plugins WHERE machine_id = ? AND bundle_identifier IS NULL AND name = ?",
                               machine, name);
  if (existing.step()) {
    std::int64_t id = existing.integer(0);
    std::apply(
        [&](const auto&... v) {
          // The seven values are bound twice around the id, 15 in all: first to set, then to
          // compare. IS treats two NULLs as equal, so a row that already holds these values is not
          // touched and changes() gives 0.
          service.db()
              .query("UPDATE plugins SET name = ?, vendor = ?, vendor_url = ?, vendor_email = ?, version = ?, type = ?, "
                     "categories = ? WHERE id = ? AND NOT (name IS ? AND vendor IS ? AND vendor_url IS ? AND "
                     "vendor_email IS ? AND version IS ? AND type IS ? AND categories IS ?)",
                     v..., id, v...)
              .run();
        },
        values);
    // Must be read before another statement runs on this connection. It separates a real update
    // from a resubmission of the same data.
    changed = service.db().changes() > 0;
    return false;
  }
  std::apply(
      [&](const auto&... v) {
        // Nine values are bound: the machine, the seven of the tuple and the bundle identifier,
        // which may be NULL.
        service.db()
            .query("INSERT INTO plugins (machine_id, name, vendor, vendor_url, vendor_email, version, type, categories, "
                   "bundle_identifier) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   machine, v..., bundle)
            .run();
      },
      values);
  changed = true;
  return true;
}

// The request is validated before the transaction opens, so the 400 answers need no rollback.
// After that, storing, removing and cleaning up succeed or fail together.
void scan_submit(Service& service, const Request& req, Response& res) {
  auto account = service.authenticate(req, res);
  if (!account) return;
  auto body = Service::object_body(req, res);
  if (!body) return;
  // value() returns a new object; binding it to a const reference keeps it alive to the end of the
  // function.
  const Json& machine = body->value("machine", Json());
  if (!machine.is_object() || !machine.value("name", Json()).is_string() || !machine.value("model", Json()).is_string())
    return Service::fail(res, 400, "machine with name and model is required");
  const Json& plugins = body->value("plugins", Json());
  if (!plugins.is_array()) return Service::fail(res, 400, "plugins must be a list");
  std::string mode = body->value("mode", "");
  if (mode != "full" && mode != "incremental") return Service::fail(res, 400, "mode must be full or incremental");

  service.db().exec("BEGIN");
  try {
    std::int64_t id = machine_id(service, account->id, machine["name"], machine["model"]);
    std::int64_t added = 0, updated = 0, removed = 0;
    std::vector<std::string> gone;
    // Holds the pairs of identifier and name seen in this submission. In its order an absent
    // identifier sorts before any present one, and pairs with the same identifier lie side by
    // side.
    std::set<std::pair<std::optional<std::string>, std::string>> submitted;
    for (const auto& item : plugins) {
      // An entry without a text name is skipped: it enters neither the counts nor the submitted
      // set.
      if (!item.is_object() || !item.value("name", Json()).is_string()) continue;
      bool changed = false;
      // An unchanged item counts as neither. The same new item sent twice gives added 1 and
      // updated 0.
      if (store_item(service, id, item, changed)) ++added;
      else if (changed) ++updated;
      submitted.emplace(string_member(item, "bundle_identifier"), item["name"].get<std::string>());
    }
    // Removal goes through here in both modes, so that the count and the list of identifiers for
    // the hidden-list cleanup stay in step.
    auto remove = [&](std::int64_t plugin_id, const std::optional<std::string>& bundle) {
      service.db().query("DELETE FROM plugins WHERE id = ?", plugin_id).run();
      ++removed;
      if (bundle) gone.push_back(*bundle);
    };
    // Pruning has to be asked for: a full submission without the flag adds and updates but removes
    // nothing.
    if (mode == "full" && body->value("prune", false)) {
      // The rows are collected first so that no plug-in is deleted while the query over the same
      // table is still being stepped.
      std::vector<std::tuple<std::int64_t, std::optional<std::string>, std::string>> rows;
      auto s = service.db().query("SELECT id, bundle_identifier, name FROM plugins WHERE machine_id = ?", id);
      while (s.step()) rows.emplace_back(s.integer(0), s.optional_text(1), s.text(2));
      for (const auto& [plugin_id, bundle, name] : rows) {
        // A bundle is kept when it was submitted under any name: the first entry of that bundle.
        auto first = submitted.lower_bound({bundle, std::string()});
        // The empty name sorts first, so lower_bound lands on the first pair of that identifier if
        // there is one. With ("a.b", "New") submitted, the row ("a.b", "Old") is kept; a row
        // without identifier named "New" is not, as it needs a submitted item that also lacks one.
        bool kept = bundle ? first != submitted.end() && first->first == bundle : submitted.count({std::nullopt, name}) > 0;
        if (!kept) remove(plugin_id, bundle);
      }
    }
    // Runs after the items are stored, so an identifier that is both submitted and listed as
    // removed ends up removed.
    if (mode == "incremental") {
      for (const auto& bundle : body->value("removed_bundle_ids", Json::array())) {
        if (!bundle.is_string()) continue;
        std::vector<std::int64_t> ids;
        auto s = service.db().query("SELECT id FROM plugins WHERE machine_id = ? AND bundle_identifier = ?", id,
                                    bundle.get<std::string>());
        while (s.step()) ids.push_back(s.integer(0));
        for (auto plugin_id : ids) remove(plugin_id, bundle.get<std::string>());
      }
    }
    // Comes after the removals because it keeps identifiers that a machine still carries.
    std::int64_t hidden_removed = drop_orphaned_hidden(service, account->id, gone);
    add_catalog_entries(service, plugins);
    // Counted after adding and removing but before the commit, so the total belongs to this
    // submission.
    auto count = service.db().query("SELECT COUNT(*) FROM plugins WHERE machine_id = ?", id);
    count.step();
    service.db().exec("COMMIT");
    Service::reply(res, 200,
                   Json{{"machineId", id}, {"added", added}, {"updated", updated}, {"removed", removed},
                        {"total", count.integer(0)}, {"hiddenRemoved", hidden_removed}});
  } catch (...) {
    // Undoes the machine row as well when it was created above. The exception travels on to the
    // wrapper in Service::on, which answers 500.
    service.db().exec("ROLLBACK");
    throw;
  }
}

// Removes by bundle identifier, then clears the favourite and the hidden entry if nothing on the
// account needs them any more.
void uninstall(Service& service, const Request& req, Response& res) {
  auto account = service.authenticate(req, res);
  if (!account) return;
  auto body = Service::object_body(req, res);
  if (!body) return;
  if (!body->value("machineId", Json()).is_number_integer() || !body->value("bundleIdentifier", Json()).is_string())
    return Service::fail(res, 400, "machineId and bundleIdentifier are required");
  std::int64_t machine = (*body)["machineId"];
  std::string bundle = (*body)["bundleIdentifier"];
  // The machine id comes from the client and the DELETE below does not name the account, so
  // ownership is settled first.
  auto owned = service.db().query("SELECT 1 FROM machines WHERE id = ? AND account_id = ?", machine, account->id);
  if (!owned.step()) return Service::fail(res, 404, "Machine not found");

  service.db().query("DELETE FROM plugins WHERE machine_id = ? AND bundle_identifier = ?", machine, bundle).run();
  // Taken at once, because the next statement overwrites the count. Zero is no error: the cleanup
  // below still runs.
  std::int64_t removed = service.db().changes();
  bool favorite_removed = false;
  // Favourites are keyed by name, so they can be cleared just when the request gives one. The
  // entry stays while a machine of the account has a plug-in of that name, even under another
  // identifier.
  if (auto name = string_member(*body, "pluginName")) {
    service.db()
        .query("DELETE FROM favorites WHERE account_id = ? AND name = ? AND NOT EXISTS ("
               "SELECT 1 FROM plugins p JOIN machines m ON m.id = p.machine_id WHERE m.account_id = ? AND p.name = ?)",
               account->id, *name, account->id, *name)
        .run();
    favorite_removed = service.db().changes() > 0;
  }
  // One identifier can match at most one hidden entry, so the count reduces to a yes or no.
  bool hidden_removed = drop_orphaned_hidden(service, account->id, {bundle}) > 0;
  Service::reply(res, 200, Json{{"removed", removed}, {"favoriteRemoved", favorite_removed}, {"hiddenRemoved", hidden_removed}});
}

}  // namespace

// Both are POST routes, so Service::on runs them with the data lock held alone and their several
// statements do not interleave with other routes.
void add_plugin_routes(Service& service) {
  service.on("POST", "/plugins/scan-submit", [&service](const Request& req, Response& res) { scan_submit(service, req, res); });
  service.on("POST", "/plugins/uninstall", [&service](const Request& req, Response& res) { uninstall(service, req, res); });
}

}  // namespace standin
