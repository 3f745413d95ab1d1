// The shared catalog: one entry per bundle identifier, added by the scan submissions, and
// its moderation by administrators (list, status, approval, image, description). Every
// /admin/ route answers 403 to an account that is not an administrator before it looks at
// anything else. The images are kept in the database and served without a token.

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service.h"

namespace standin {
namespace {

// Handlers here turn HTTP requests into statements on two tables, catalog_entries and
// catalog_images, and answer in JSON. A request about one entry passes administrator() for the
// account, entry_target() for the identifier and action in the path, and find_entry() for the row,
// and nothing is written before all three succeed. An upload stores the picture first and then
// points the entry at its URL, which serve_image() later resolves by file name.
// add_catalog_routes() creates both tables, so it has to run before add_catalog_entries() inserts
// anything.
constexpr std::size_t kMaxImageBytes = 10 * 1024 * 1024;
constexpr std::string_view kEntryPrefix = "/admin/catalog/";

// The readers below address these columns by index, 0 to 8, so a new column belongs at the end.
// The trailing space lets callers append their WHERE clause directly.
constexpr const char* kEntryColumns =
    "SELECT bundle_identifier, name, vendor, image_url, description, status, created_at, updated_at, categories "
    "FROM catalog_entries ";

// The entry of the current row of a query that selects kEntryColumns.
Json entry_of(const Statement& s) {
  // Column 8, the categories, is left out here; find_entry() adds it for the callers that need it.
  return Json{{"bundleIdentifier", s.text(0)},       {"name", text_or_null(s.optional_text(1))},
              {"vendor", text_or_null(s.optional_text(2))}, {"imageUrl", text_or_null(s.optional_text(3))},
              {"description", text_or_null(s.optional_text(4))}, {"status", s.text(5)},
              {"createdAt", s.text(6)},              {"updatedAt", s.text(7)}};
}

// Gives none when no row has this identifier, which the handlers turn into a 404.
std::optional<Json> find_entry(Service& service, const std::string& bundle_id) {
  auto s = service.db().query((std::string(kEntryColumns) + "WHERE bundle_identifier = ?").c_str(), bundle_id);
  if (!s.step()) return std::nullopt;
  Json entry = entry_of(s);
  entry["categories"] = categories_of(s.optional_text(8));
  return entry;
}

// Gives an account only to an administrator. Otherwise the response has already been filled in,
// here or by authenticate(), so a caller must return without writing another one.
std::optional<Account> administrator(Service& service, const Request& req, Response& res) {
  auto account = service.authenticate(req, res);
  if (!account) return std::nullopt;
  if (account->role != "ADMIN") {
    Service::fail(res, 403, "Administrator role required");
    return std::nullopt;
  }
  return account;
}

// The value 0 to 15 of a hex digit in either case, or -1, which percent_decoded() uses to
// recognise a malformed escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes %XX only: "%2F" gives 2 * 16 + 15 = 47, the slash. A "+" stays a plus, and an incomplete
// or malformed escape such as "%2" or "%zz" is copied as it stands.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The bundle identifier and the action of /admin/catalog/ID[/ACTION], read from the target
// as it was sent: the identifier is one segment, so a "/" of its own arrives as %2F.
struct EntryTarget {
  std::string bundle_id;
  std::string action;
};

// For "/admin/catalog/a%2Fb/approve?x=1" the query is cut off, the prefix removed, and the rest
// split at the first slash, giving the identifier "a/b" and the action "approve". Without a second
// segment the action is empty.
std::optional<EntryTarget> entry_target(const Request& req) {
  std::string_view target = req.target;
  target = target.substr(0, target.find('?'));
  if (target.substr(0, kEntryPrefix.size()) != kEntryPrefix) return std::nullopt;
  target.remove_prefix(kEntryPrefix.size());
  auto slash = target.find('/');
  // The split comes before the decoding; decoded first, an identifier's own %2F would be taken for
  // the start of the action.
  EntryTarget out{percent_decoded(target.substr(0, slash)), ""};
  // Everything after the slash is kept undecoded, so "approve/x" is an action of its own that
  // equals none of the known ones and ends in a 404.
  if (slash != std::string_view::npos) out.action = std::string(target.substr(slash + 1));
  return out;
}

bool known_status(const std::string& status) {
  return status == "PENDING" || status == "APPROVED" || status == "SUCCESS" || status == "REJECTED";
}

// A missing parameter and a malformed one both give none, so the caller cannot tell them apart.
// Signs and spaces count as malformed.
std::optional<std::int64_t> count_param(const Request& req, const char* name) {
  if (!req.has_param(name)) return std::nullopt;
  std::string text = req.get_param_value(name);
  // Eighteen digits at most stay below the 64-bit maximum of about 9.2 * 10^18, so stoll cannot
  // throw for range.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoll(text);
}

void list_entries(Service& service, const Request& req, Response& res) {
  if (!administrator(service, req, res)) return;
  auto limit = count_param(req, "limit");
  auto offset = count_param(req, "offset");
  if (!limit || !offset) return Service::fail(res, 400, "limit and offset are required");
  std::optional<std::string> status;
  if (req.has_param("status")) status = req.get_param_value("status");
  // The status is bound twice: when it is absent, the first placeholder is NULL and the condition
  // holds for every row. An unknown status is no error and simply matches nothing. The id breaks
  // ties between equal creation times, which keeps pages stable.
  auto s = service.db().query(
      (std::string(kEntryColumns) + "WHERE ? IS NULL OR status = ? ORDER BY created_at, id LIMIT ? OFFSET ?").c_str(),
      status, status, *limit, *offset);
  Json entries = Json::array();
  while (s.step()) entries.push_back(entry_of(s));
  Service::reply(res, 200, entries);
}

// Also moves updated_at. An unknown identifier changes no row and raises no error, and the status
// is not checked here, so callers look up the entry and validate the value first.
void set_status(Service& service, const std::string& bundle_id, const std::string& status) {
  service.db()
      .query("UPDATE catalog_entries SET status = ?, updated_at = ? WHERE bundle_identifier = ?", status,
             Service::now_text(), bundle_id)
      .run();
}

void patch_entry(Service& service, const Request& req, Response& res) {
  if (!administrator(service, req, res)) return;
  auto target = entry_target(req);
  if (!target || !target->action.empty()) return Service::fail(res, 404, "Not Found");
  // The entry is looked up before the body is read, so an unknown identifier answers 404 even when
  // the body is invalid as well.
  if (!find_entry(service, target->bundle_id)) return Service::fail(res, 404, "Catalog entry not found");
  auto body = Service::object_body(req, res);
  if (!body) return;
  auto status = body->find("status");
  if (status == body->end() || !status->is_string() || !known_status(status->get<std::string>()))
    return Service::fail(res, 400, "Unknown status");
  set_status(service, target->bundle_id, status->get<std::string>());
  // Read again so that the reply carries the new status and updatedAt. Dereferencing relies on the
  // lookup above having found the row and on the update leaving its identifier alone.
  Json entry = *find_entry(service, target->bundle_id);
  // Keeps the reply in the same shape as an element of the list, which has no categories either.
  entry.erase("categories");
  Service::reply(res, 200, entry);
}

// Width and height from a PNG's header chunk, or none for anything else.
std::optional<std::pair<std::int64_t, std::int64_t>> png_size(std::string_view bytes) {
  // The 24 bytes are the 8-byte signature, the chunk's length and type at 4 bytes each, and the
  // width and height at 16 and 20. The size check must come first, since be32 indexes without one.
  if (bytes.size() < 24 || bytes.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8) ||
      bytes.substr(12, 4) != "IHDR")
    return std::nullopt;
  auto be32 = [&](std::size_t at) {
    std::int64_t v = 0;
    // Big-endian: the bytes 0, 0, 2, 128 give 2 * 256 + 128 = 640. The cast keeps bytes above 127
    // from counting as negative where char is signed.
    for (std::size_t i = 0; i < 4; ++i) v = v * 256 + static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return std::pair{be32(16), be32(20)};
}

// The Host the request was sent to, when it is a plain host and port.
std::string own_address(const Request& req) {
  std::string host = req.get_header_value("Host");
  // The value becomes part of a stored URL, so a Host with any other character, such as a slash or
  // a space, is replaced as a whole.
  if (host.empty() || host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]") !=
                          std::string::npos)
    return "127.0.0.1";
  return host;
}

void upload_image(Service& service, const Request& req, Response& res, const std::string& bundle_id) {
  if (!req.has_file("file")) return Service::fail(res, 400, "file is required");
  auto file = req.get_file_value("file");
  if (file.content_type.rfind("image/", 0) != 0) return Service::fail(res, 415, "Unsupported image type");
  if (file.content.empty()) return Service::fail(res, 400, "Empty image");
  // Exactly 10 MiB is still accepted; one byte more is refused.
  if (file.content.size() > kMaxImageBytes) return Service::fail(res, 413, "Image too large");

  std::string subtype = file.content_type.substr(6);
  std::string extension;
  // Stops at the first character that is not a letter or digit: "image/svg+xml" gives "svg" and
  // "image/PNG" gives "png". This keeps the name within what the /catalog-images/ pattern accepts.
  for (char c : subtype) {
    if (!std::isalnum(static_cast<unsigned char>(c))) break;
    extension += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string name = Service::random_hex(16) + (extension.empty() ? "" : "." + extension);
  // The image row is written before the entry's URL, so the URL never refers to a row that does
  // not exist yet.
  service.db()
      .query("INSERT INTO catalog_images (file, mime_type, data) VALUES (?, ?, ?)", name, file.content_type,
             Blob{file.content})
      .run();
  std::string url = "http://" + own_address(req) + "/catalog-images/" + name;
  service.db()
      .query("UPDATE catalog_entries SET image_url = ?, updated_at = ? WHERE bundle_identifier = ?", url,
             Service::now_text(), bundle_id)
      .run();
  // Only informative: an image that is not a PNG is stored all the same and reports null for both
  // dimensions.
  auto size = png_size(file.content);
  Service::reply(res, 200,
                 Json{{"url", url},
                      {"size", file.content.size()},
                      {"mimeType", file.content_type},
                      {"width", size ? Json(size->first) : Json(nullptr)},
                      {"height", size ? Json(size->second) : Json(nullptr)}});
}

// "Pro-Q by FabFilter, a plug-in for EQ and Filter."
std::string description_of(const Json& entry) {
  // Falls back to the identifier when the entry has no name, so the sentence always has a subject.
  std::string text = entry["name"].is_string() ? entry["name"].get<std::string>() : entry["bundleIdentifier"].get<std::string>();
  if (entry["vendor"].is_string()) text += " by " + entry["vendor"].get<std::string>();
  std::vector<std::string> categories;
  if (entry.contains("categories") && entry["categories"].is_array())
    for (const auto& c : entry["categories"])
      if (c.is_string()) categories.push_back(c.get<std::string>());
  if (categories.empty()) return text + ", an audio plug-in.";
  text += ", a plug-in for ";
  for (std::size_t i = 0; i < categories.size(); ++i) {
    // The separator goes before each category but the first, and the last one gets " and ": three
    // categories read "A, B and C", two read "A and B".
    if (i > 0) text += i + 1 == categories.size() ? " and " : ", ";
    text += categories[i];
  }
  return text + ".";
}

void post_entry(Service& service, const Request& req, Response& res) {
  if (!administrator(service, req, res)) return;
  auto target = entry_target(req);
  // Checked before the database is asked, so a path without a known action is a plain 404 whether
  // or not the entry exists.
  if (!target || (target->action != "approve" && target->action != "image" && target->action != "description"))
    return Service::fail(res, 404, "Not Found");
  auto entry = find_entry(service, target->bundle_id);
  if (!entry) return Service::fail(res, 404, "Catalog entry not found");

  if (target->action == "approve") {
    set_status(service, target->bundle_id, "APPROVED");
    return Service::reply(res, 200, Json{{"bundleIdentifier", target->bundle_id}, {"status", "APPROVED"}, {"queued", false}});
  }
  if (target->action == "image") return upload_image(service, req, res, target->bundle_id);
  // Built from the entry as read above, including the categories from find_entry(), and it
  // overwrites any description already stored.
  std::string description = description_of(*entry);
  service.db()
      .query("UPDATE catalog_entries SET description = ?, updated_at = ? WHERE bundle_identifier = ?", description,
             Service::now_text(), target->bundle_id)
      .run();
  Service::reply(res, 200, Json{{"description", description}});
}

void serve_image(Service& service, const Request& req, Response& res) {
  // The first capture of the route is the whole file name, extension included, which is the key of
  // catalog_images.
  auto s = service.db().query("SELECT mime_type, data FROM catalog_images WHERE file = ?", req.matches[1].str());
  if (!s.step()) return Service::fail(res, 404, "Not Found");
  res.status = 200;
  res.set_content(s.bytes(1), s.text(0).c_str());
}

}  // namespace

// Items that are not objects or give no bundle identifier are skipped, and the rest are still
// added.
void add_catalog_entries(Service& service, const Json& plugins) {
  for (const auto& item : plugins) {
    if (!item.is_object()) continue;
    auto bundle = string_member(item, "bundle_identifier");
    if (!bundle) continue;
    auto categories = item.find("categories");
    std::optional<std::string> categories_text;
    // Kept as JSON text in one column; anything but an array is stored as NULL.
    if (categories != item.end() && categories->is_array()) categories_text = categories->dump();
    std::string now = Service::now_text();
    // OR IGNORE relies on the UNIQUE identifier: the first submission creates the entry, and later
    // ones leave its name, vendor, categories and moderation status untouched.
    service.db()
        .query("INSERT OR IGNORE INTO catalog_entries (bundle_identifier, name, vendor, categories, status, created_at, "
               "updated_at) VALUES (?, ?, ?, ?, 'PENDING', ?, ?)",
               *bundle, string_member(item, "name"), string_member(item, "vendor"), categories_text, now, now)
        .run();
  }
}

void add_catalog_routes(Service& service) {
  service.db().create_table(
      "catalog_entries",
      "id INTEGER PRIMARY KEY AUTOINCREMENT, bundle_identifier TEXT NOT NULL UNIQUE, name TEXT, vendor TEXT, "
      "categories TEXT, image_url TEXT, description TEXT, status TEXT NOT NULL, created_at TEXT NOT NULL, "
      "updated_at TEXT NOT NULL");
  service.db().create_table("catalog_images", "file TEXT PRIMARY KEY, mime_type TEXT NOT NULL, data BLOB NOT NULL");

  // These are registered ahead of the /admin/.* routes below, whose pattern matches the same
  // paths.
  service.on("GET", "/admin/catalog", [&service](const Request& req, Response& res) { list_entries(service, req, res); });
  service.on("PATCH", R"(/admin/catalog/.+)", [&service](const Request& req, Response& res) { patch_entry(service, req, res); });
  service.on("POST", R"(/admin/catalog/.+)", [&service](const Request& req, Response& res) { post_entry(service, req, res); });
  // Any other request under /admin/ is still an administrator's.
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"})
    service.on(method, R"(/admin/.*)", [&service](const Request& req, Response& res) {
      // A caller who is not an administrator has already been answered by administrator(), so the
      // 404 must not be written over that reply.
      if (administrator(service, req, res)) Service::fail(res, 404, "Not Found");
    });
  service.on("GET", R"(/catalog-images/([0-9a-f]+(\.[a-z0-9]+)?))",
             [&service](const Request& req, Response& res) { serve_image(service, req, res); });
}

}  // namespace standin
