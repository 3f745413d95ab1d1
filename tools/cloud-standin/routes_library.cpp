// The library routes of the stand-in: the account's machines with their plug-ins, machine
// removal, favourites (by plug-in name), the hidden list and the notes (by bundle
// identifier). Machines and plug-ins come from scan submissions.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "service.h"

namespace standin {
namespace {

// True when the machine exists and belongs to the account. A missing machine and one of another
// account both give false, so the routes answer 404 in either case.
bool owns_machine(Service& service, std::int64_t account_id, std::int64_t machine_id) {
  return service.db().query("SELECT 1 FROM machines WHERE id = ? AND account_id = ?", machine_id, account_id).step();
}

// The text columns of a plug-in row after its ids, each with its key, in the record's order.
constexpr std::pair<const char*, int> kPluginTexts[] = {
    {",\"name\":", 2},        {",\"vendor\":", 3},  {",\"vendorUrl\":", 4},
    {",\"vendorEmail\":", 5}, {",\"version\":", 6}, {",\"type\":", 7}};

// The routes here check ownership through owns_machine before they use a machine id from the
// request, because the statements that follow it filter by that id alone.
void machine_routes(Service& service) {
  service.on("GET", "/machines", [&service](const Request& req, Response& res) {
    auto account = service.authenticate(req, res);
    if (!account) return;
    // The subquery counts per machine instead of joining, so a machine without plug-ins is still
    // listed, with pluginsCount 0.
    auto s = service.db().query(
        "SELECT m.id, m.name, m.model, m.created_at, (SELECT COUNT(*) FROM plugins p WHERE p.machine_id = m.id) "
        "FROM machines m WHERE m.account_id = ? ORDER BY m.id",
        account->id);
    Json machines = Json::array();
    while (s.step()) {
      machines.push_back(Json{{"id", s.integer(0)}, {"name", s.text(1)}, {"model", s.text(2)},
                              {"createdAt", s.text(3)}, {"pluginsCount", s.integer(4)}});
    }
    Service::reply(res, 200, machines);
  });

  service.on("DELETE", R"(/machines/([^/]*))", [&service](const Request& req, Response& res) {
    auto account = service.authenticate(req, res);
    if (!account) return;
    // An id that does not parse, such as "12a", ends in the same 404 as an unknown one.
    auto id = Service::parse_id(req.matches[1].str());
    if (!id || !owns_machine(service, account->id, *id)) return Service::fail(res, 404, "Machine not found");
    // Favourites and hidden entries belong to the account rather than to the machine, so this
    // removal leaves them as they are.
    service.db().query("DELETE FROM machines WHERE id = ?", *id).run();
    Service::reply(res, 200, Json{{"deleted", true}});
  });

  service.on("GET", "/plugins", [&service](const Request& req, Response& res) {
    auto account = service.authenticate(req, res);
    if (!account) return;
    // A missing parameter reads as an empty string, which parse_id refuses, so absent and
    // malformed ids share the 400.
    auto id = Service::parse_id(req.get_param_value("machineId"));
    if (!id) return Service::fail(res, 400, "machineId is required");
    if (!owns_machine(service, account->id, *id)) return Service::fail(res, 404, "Machine not found");
    // The count serves just to size the buffer below. A GET holds the data lock shared, so no
    // writing route can change the rows between the two queries.
    auto count = service.db().query("SELECT COUNT(*) FROM plugins WHERE machine_id = ?", *id);
    count.step();
    // The column order is a contract with the code below: 0 and 1 are the ids, 2 to 7 the texts of
    // kPluginTexts, 8 the categories, 9 the bundle identifier, 10 to 12 the catalog part. The LEFT
    // JOIN keeps plug-ins that have no catalog entry.
    auto s = service.db().query(
        "SELECT p.id, p.machine_id, p.name, p.vendor, p.vendor_url, p.vendor_email, p.version, p.type, p.categories, "
        "p.bundle_identifier, c.image_url, c.description, c.status "
        "FROM plugins p LEFT JOIN catalog_entries c ON c.bundle_identifier = p.bundle_identifier "
        "WHERE p.machine_id = ? ORDER BY p.id",
        *id);
    // Written row by row as text, into room for the usual size of a row: an account's machine
    // may carry thousands of plug-ins.
    std::string body = "[";
    // 1000 rows reserve 384,002 bytes, the 2 being the brackets. Longer rows make the string grow,
    // so the figure affects speed and not the result.
    body.reserve(static_cast<std::size_t>(count.integer(0)) * 384 + 2);
    while (s.step()) {
      // The body starts as "[", so a size of 1 means that no row has been written yet and no comma
      // is due.
      if (body.size() > 1) body += ',';
      body += "{\"id\":";
      body += std::to_string(s.integer(0));
      body += ",\"machineId\":";
      body += std::to_string(s.integer(1));
      // The keys hold their own comma, quotes and colon, so they are appended raw; just the values
      // need escaping.
      for (const auto& [key, column] : kPluginTexts) {
        body += key;
        append_text_or_null(body, s, column);
      }
      body += ",\"categories\":";
      append_categories(body, s, 8);
      body += ",\"bundleIdentifier\":";
      append_text_or_null(body, s, 9);
      body += ",\"catalog\":";
      // Without a matching catalog row the join leaves its columns null. The status column stands
      // for the whole entry, which also means that view(12) below is reached with a value present.
      if (s.is_null(12)) {
        body += "null";
      } else {
        body += "{\"imageUrl\":";
        append_text_or_null(body, s, 10);
        body += ",\"description\":";
        append_text_or_null(body, s, 11);
        body += ",\"status\":";
        append_json_string(body, s.view(12));
        body += '}';
      }
      body += '}';
    }
    body += ']';
    // The answer is set by hand because Service::reply takes a Json tree, and building one is what
    // the text assembly avoids.
    res.status = 200;
    res.body = std::move(body);
    res.set_header("Content-Type", "application/json");
  });
}

void favorite_routes(Service& service) {
  service.on("GET", "/favorites", [&service](const Request& req, Response& res) {
    auto account = service.authenticate(req, res);
    if (!account) return;
    // Ordering by rowid lists the names as they were added. Adding a name again is ignored by the
    // POST route, so it keeps its place.
    auto s = service.db().query("SELECT name FROM favorites WHERE account_id = ? ORDER BY rowid", account->id);
    Json names = Json::array();
    while (s.step()) names.push_back(s.text(0));
    Service::reply(res, 200, Json{{"names", names}});
  });

  service.on("POST", "/favorites", [&service](const Request& req, Response& res) {
    auto account = service.authenticate(req, res);
    if (!account) return;
    auto body = Service::object_body(req, res);
    if (!body) return;
    auto name = string_member(*body, "name");
    if (!name) return Service::fail(res, 400, "name is required");
    // The primary key over account and name turns a repeated favourite into a no-op, and the reply
    // is the same either way.
    service.db().query("INSERT OR IGNORE INTO favorites (account_id, name) VALUES (?, ?)", account->id, *name).run();
    Service::reply(res, 200, Json{{"name", *name}, {"favorite", true}});
  });

  // The pattern takes the whole rest of the path, so a plug-in name that contains a slash arrives
  // in one piece.
  service.on("DELETE", R"(/favorites/(.*))", [&service](const Request& req, Response& res) {
    auto account = service.authenticate(req, res);
    if (!account) return;
    const std::string name = req.matches[1].str();
    // Deleting a name that is not a favourite matches no row and still answers 200: the reply
    // tells the resulting state, not whether something changed.
    service.db().query("DELETE FROM favorites WHERE account_id = ? AND name = ?", account->id, name).run();
    Service::reply(res, 200, Json{{"name", name}, {"favorite", false}});
  });
}

void hidden_routes(Service& service) {
  service.on("GET", "/profile/hidden-plugins", [&service](const Request& req, Response& res) {
    auto account = service.authenticate(req, res);
    if (!account) return;
    auto s = service.db().query("SELECT bundle_identifier FROM hidden_plugins WHERE account_id = ? ORDER BY rowid",
                                account->id);
    Json ids = Json::array();
    while (s.step()) ids.push_back(s.text(0));
    // The list is answered as a bare array, unlike the favourites, which are wrapped in an object.
    Service::reply(res, 200, ids);
  });

  // Registered before the single-entry route, which would otherwise take "bulk".
  service.on("POST", "/profile/hidden-plugins/bulk", [&service](const Request& req, Response& res) {
    auto account = service.authenticate(req, res);
    if (!account) return;
    auto body = Service::object_body(req, res);
    if (!body) return;
    auto list = body->find("bundleIdentifiers");
    // The iterator must be compared with end() before it is used; an empty list passes and gives
    // affected 0.
    if (list == body->end() || !list->is_array()) return Service::fail(res, 400, "bundleIdentifiers is required");
    // The whole list is checked before the first insert, so a wrong element in the middle does not
    // leave the earlier ones stored.
    for (const auto& id : *list)
      if (!id.is_string()) return Service::fail(res, 400, "bundleIdentifiers must hold strings");
    std::int64_t affected = 0;
    for (const auto& id : *list) {
      service.db()
          .query("INSERT OR IGNORE INTO hidden_plugins (account_id, bundle_identifier) VALUES (?, ?)", account->id,
                 id.get<std::string>())
          .run();
      // An insert adds 1 when the identifier is new and 0 when it is ignored. With "b" already
      // hidden, the list a, b, a gives 1.
      affected += service.db().changes();
    }
    Service::reply(res, 200, Json{{"affected", affected}});
  });

  // The identifier comes from the path and must have at least one character; a request body is not
  // looked at.
  service.on("POST", R"(/profile/hidden-plugins/(.+))", [&service](const Request& req, Response& res) {
    auto account = service.authenticate(req, res);
    if (!account) return;
    const std::string id = req.matches[1].str();
    service.db()
        .query("INSERT OR IGNORE INTO hidden_plugins (account_id, bundle_identifier) VALUES (?, ?)", account->id, id)
        .run();
    Service::reply(res, 200, Json{{"bundleIdentifier", id}, {"hidden", true}});
  });

  service.on("DELETE", R"(/profile/hidden-plugins/(.+))", [&service](const Request& req, Response& res) {
    auto account = service.authenticate(req, res);
    if (!account) return;
    const std::string id = req.matches[1].str();
    service.db()
        .query("DELETE FROM hidden_plugins WHERE account_id = ? AND bundle_identifier = ?", account->id, id)
        .run();
    Service::reply(res, 200, Json{{"bundleIdentifier", id}, {"hidden", false}});
  });
}

// Creates the table of the notes before registering the routes that use it. It refers to accounts,
// which the Service constructor has set up by then.
void note_routes(Service& service) {
  service.db().create_table(
      "plugin_notes",
      "account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, bundle_identifier TEXT NOT NULL, "
      "notes TEXT NOT NULL, PRIMARY KEY (account_id, bundle_identifier)");

  service.on("GET", "/profile/plugin-notes", [&service](const Request& req, Response& res) {
    auto account = service.authenticate(req, res);
    if (!account) return;
    auto s = service.db().query("SELECT bundle_identifier, notes FROM plugin_notes WHERE account_id = ? ORDER BY rowid",
                                account->id);
    // Started as an object so that an account without notes gets {} rather than null.
    Json notes = Json::object();
    while (s.step()) notes[s.text(0)] = s.text(1);
    Service::reply(res, 200, notes);
  });

  // A null or blank note removes the entry.
  service.on("PUT", R"(/profile/plugin-notes/(.+))", [&service](const Request& req, Response& res) {
    auto account = service.authenticate(req, res);
    if (!account) return;
    auto body = Service::object_body(req, res);
    if (!body) return;
    auto notes = body->find("notes");
    // A missing key is an error, while an explicit null is a request to remove the note; the two
    // must stay apart.
    if (notes == body->end() || !(notes->is_null() || notes->is_string()))
      return Service::fail(res, 400, "notes must be a string or null");
    const std::string id = req.matches[1].str();
    // Null becomes an empty text, so that removal has one path: the blank test below.
    std::string text = notes->is_string() ? notes->get<std::string>() : std::string();
    // An empty text has no character to find and counts as blank, as does " \n". A text such as "
    // a " is not blank and is stored with its spaces.
    bool blank = text.find_first_not_of(" \t\r\n") == std::string::npos;
    if (blank) {
      service.db()
          .query("DELETE FROM plugin_notes WHERE account_id = ? AND bundle_identifier = ?", account->id, id)
          .run();
      return Service::reply(res, 200, Json{{"bundleIdentifier", id}, {"notes", nullptr}});
    }
    // The conflict clause replaces the text of an existing note in place, so one statement serves
    // both the first note and later edits.
    service.db()
        .query("INSERT INTO plugin_notes (account_id, bundle_identifier, notes) VALUES (?, ?, ?) "
               "ON CONFLICT (account_id, bundle_identifier) DO UPDATE SET notes = excluded.notes",
               account->id, id, text)
        .run();
    Service::reply(res, 200, Json{{"bundleIdentifier", id}, {"notes", text}});
  });
}

}  // namespace

// The handlers registered here keep a reference to the service, so it must outlive the serving of
// requests.
void add_library_routes(Service& service) {
  machine_routes(service);
  favorite_routes(service);
  hidden_routes(service);
  note_routes(service);
}

}  // namespace standin
