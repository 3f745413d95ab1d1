// The catalog moderation commands through the command table against an in-process scripted
// server: the exact requests (query, encoded identifiers, the multipart upload), the order of
// the refusals, and how replies reach the page.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/scripted_commands.h"

namespace {

// Already has the answer's key order and explicit nulls, so the same text serves as server reply
// and expected answer.
constexpr const char* kEntry =
    R"({"bundleIdentifier":"x","name":null,"vendor":null,"imageUrl":null,"description":null,"status":"PENDING","createdAt":"c"})";
constexpr const char* kImage = R"({"url":"http://i/a.png","size":3,"mimeType":"image/png","width":null,"height":null})";
// One text for every reply that cannot be decoded, whichever field or shape is wrong.
constexpr const char* kDecode = "error: error decoding response body";

class CatalogCommands : public test::ScriptedCommands {
 protected:
  // Gives every endpoint a valid default reply, so a test that is only about requests need not
  // script any. The approve and description replies are objects, of which the page gets a single
  // string.
  CatalogCommands() {
    server_.reply("GET", "/admin/catalog", 200, "[]");
    server_.reply("PATCH", R"(/admin/catalog/.+)", 200, kEntry);
    server_.reply("POST", R"(/admin/catalog/.+/approve)", 200, R"({"bundleIdentifier":"x","status":"APPROVED","queued":true})");
    server_.reply("POST", R"(/admin/catalog/.+/image)", 200, kImage);
    server_.reply("POST", R"(/admin/catalog/.+/description)", 200, R"({"description":"d"})");
  }
};

// The query has a fixed order: limit, offset, orderBy, then status. A missing or null status is
// left out, while an empty one is sent as "status=". Reserved characters are encoded, so "A&B"
// becomes A%26B, and the slash in "My Plug/1" becomes %2F, which keeps the identifier within one
// path segment. The largest u64, 18446744073709551615, must arrive digit for digit, which a double
// could not hold.
TEST_F(CatalogCommands, SendExactlyTheirRequest) {
  struct Case {
    const char* command;
    const char* args;
    const char* method;
    const char* target;
    // A POST without content is listed as an empty string; only the GET rows use null.
    const char* body;  // null: none
    const char* answer;
  } cases[] = {
      {"admin_get_catalog", R"({"limit":50,"offset":0})", "GET", "/admin/catalog?limit=50&offset=0&orderBy=oldest",
       nullptr, "[]"},
      {"admin_get_catalog", R"({"status":null,"limit":0,"offset":100})", "GET",
       "/admin/catalog?limit=0&offset=100&orderBy=oldest", nullptr, "[]"},
      {"admin_get_catalog", R"({"status":"","limit":1,"offset":2})", "GET",
       "/admin/catalog?limit=1&offset=2&orderBy=oldest&status=", nullptr, "[]"},
      {"admin_get_catalog", R"({"status":"A&B","limit":18446744073709551615,"offset":2})", "GET",
       "/admin/catalog?limit=18446744073709551615&offset=2&orderBy=oldest&status=A%26B", nullptr, "[]"},
      {"admin_get_catalog", R"({"status":"PENDING","limit":50,"offset":100})", "GET",
       "/admin/catalog?limit=50&offset=100&orderBy=oldest&status=PENDING", nullptr, "[]"},
      {"admin_set_catalog_status", R"({"bundleId":"com.vendor.My Plug/1","status":"rejected"})", "PATCH",
       "/admin/catalog/com.vendor.My%20Plug%2F1", R"({"status":"rejected"})", kEntry},
      {"admin_set_catalog_status", R"({"bundleId":"é","status":""})", "PATCH", "/admin/catalog/%C3%A9",
       R"({"status":""})", kEntry},
      {"admin_approve_catalog", R"({"bundleId":"com.vendor.plugin"})", "POST", "/admin/catalog/com.vendor.plugin/approve",
       "", R"("APPROVED")"},
      {"admin_generate_catalog_description", R"({"bundleId":"com.vendor.My Plug"})", "POST",
       "/admin/catalog/com.vendor.My%20Plug/description", "", R"("d")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << c.args;
    expect_request(c.command, c.args, c.method, c.target, c.body);
  }
}

TEST_F(CatalogCommands, UploadTheBytesAsTheOnePartFile) {
  // The server parses the multipart body into its parts.
  test::ScriptedServer server;
  // Filled by the handler on the server's side and read here only after call has returned, when
  // the reply has already been sent.
  std::vector<httplib::MultipartFormDataMap> parts;
  // The default image reply would not keep the parsed parts, so this test scripts its own server
  // and points the base URL at it.
  server.on("POST", R"(/admin/catalog/.+/image)", [&](const httplib::Request& req, httplib::Response& res) {
    parts.push_back(req.files);
    res.set_content(kImage, "application/json");
  });
  ::setenv("Varnoth_API_BASE_URL", server.url().c_str(), 1);

  // Holds all values from 0 to 255, among them zero, CR and LF, to show that the upload is neither
  // cut at a zero byte nor altered as text. The second string lists the same values as JSON
  // numbers, "0,1,2" and so on up to 255.
  std::string every_byte;
  std::string every_byte_args;
  for (int b = 0; b < 256; ++b) {
    every_byte += static_cast<char>(b);
    every_byte_args += (b ? "," : "") + std::to_string(b);
  }
  struct Case {
    std::string args;
    std::string target;
    std::string filename;
    std::string type;
    // A std::string, not a char pointer, because the content with every byte starts with a zero.
    // In the first case 137 is \x89, and 80, 78, 71 are the letters PNG.
    std::string content;
  } cases[] = {
      {R"({"bundleId":"com.vendor.My Plug","bytes":[137,80,78,71],"filename":"image.png","mimeType":"image/png"})",
       "/admin/catalog/com.vendor.My%20Plug/image", "image.png", "image/png", "\x89PNG"},
      {R"({"bundleId":"x","bytes":[],"filename":"a b.svg","mimeType":"image/svg+xml"})", "/admin/catalog/x/image",
       "a b.svg", "image/svg+xml", ""},
      {R"({"bundleId":"x","bytes":[)" + every_byte_args + R"(],"filename":"f","mimeType":"image/png; q=1"})",
       "/admin/catalog/x/image", "f", "image/png; q=1", every_byte},
  };
  for (const auto& c : cases) {
    parts.clear();
    // The server keeps the requests of earlier cases, so the check is for exactly one more than
    // before.
    const std::size_t before = server.requests().size();
    EXPECT_EQ(call("admin_upload_catalog_image", c.args), kImage) << c.args;
    auto requests = server.requests();
    // These size checks are ASSERTs because the lines after them index into the containers.
    ASSERT_EQ(requests.size(), before + 1) << c.args;
    const auto& r = requests.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");
    // The boundary is not fixed, so only the start of the header is compared; rfind with position
    // 0 matches nowhere else.
    EXPECT_EQ(r.header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u) << r.header("Content-Type");
    ASSERT_EQ(parts.size(), 1u);
    ASSERT_EQ(parts[0].size(), 1u) << c.args;
    // The map key is the name of the form field, and the value carries the file name, type and
    // content.
    const auto& [name, part] = *parts[0].begin();
    EXPECT_EQ(name, "file");
    EXPECT_EQ(part.filename, c.filename);
    // The MIME type is sent as given, including a parameter such as "; q=1".
    EXPECT_EQ(part.content_type, c.type);
    EXPECT_EQ(part.content, c.content) << c.args;
  }
}

// Shows the order of the checks: arguments are decoded first, then the sign-in is required, and
// only then is the MIME type examined. A wrong byte value is therefore reported even when signed
// out, while a bad MIME type is then hidden behind "Not authenticated".
TEST_F(CatalogCommands, RefuseInOrderAndSendNothing) {
  const std::string upload = "admin_upload_catalog_image";
  // The bytes are inserted as raw JSON, so a case can also pass null or a string where an array
  // belongs. Numbers must be integers from 0 to 255: 256 and -1 are out of range, and 1.0 is
  // refused as floating point although it is whole.
  auto upload_args = [](const std::string& bytes, const std::string& type) {
    return R"({"bundleId":"x","bytes":)" + bytes + R"(,"filename":"f","mimeType":")" + type + "\"}";
  };
  struct Case {
    std::string command;
    std::string args;
    std::string signed_in;   // the answer with the token
    // Empty means that the answer is the same as when signed in, because the arguments fail before
    // the token matters.
    std::string signed_out;  // and without it
  } cases[] = {
      {"admin_get_catalog", R"({"limit":-1,"offset":0})",
       "invalid args `limit` for command `admin_get_catalog`: invalid value: integer `-1`, expected u64", ""},
      {"admin_get_catalog", R"({"limit":2.5,"offset":0})",
       "invalid args `limit` for command `admin_get_catalog`: invalid type: floating point `2.5`, expected u64", ""},
      {"admin_get_catalog", R"({"status":1,"limit":1,"offset":0})",
       "invalid args `status` for command `admin_get_catalog`: invalid type: integer `1`, expected a string", ""},
      {"admin_get_catalog", R"({"limit":1})",
       "invalid args `offset` for command `admin_get_catalog`: command admin_get_catalog missing required key offset", ""},
      {"admin_set_catalog_status", R"({"bundleId":"x","status":null})",
       "invalid args `status` for command `admin_set_catalog_status`: invalid type: null, expected a string", ""},
      {upload, upload_args("[1,256]", "image/png"),
       "invalid args `bytes` for command `admin_upload_catalog_image`: invalid value: integer `256`, expected u8", ""},
      {upload, upload_args("[-1]", "image/png"),
       "invalid args `bytes` for command `admin_upload_catalog_image`: invalid value: integer `-1`, expected u8", ""},
      {upload, upload_args("[1.0]", "image/png"),
       "invalid args `bytes` for command `admin_upload_catalog_image`: invalid type: floating point `1.0`, expected u8",
       ""},
      {upload, upload_args(R"("iVBORw0KGgo=")", "image/png"),
       "invalid args `bytes` for command `admin_upload_catalog_image`: invalid type: string \"iVBORw0KGgo=\", "
       "expected a sequence",
       ""},
      {upload, upload_args("null", "image/png"),
       "invalid args `bytes` for command `admin_upload_catalog_image`: invalid type: null, expected a sequence",
       ""},
      {upload, upload_args("[1]", ""), R"(invalid MIME type "")", "Not authenticated"},
      {upload, upload_args("[1]", "png"), R"(invalid MIME type "png")", "Not authenticated"},
      {upload, upload_args("[1]", "image /png"), R"(invalid MIME type "image /png")", "Not authenticated"},
      {upload, upload_args("[1]", "image/png;"), R"(invalid MIME type "image/png;")", "Not authenticated"},
  };
  // The signed-in round has to come first, since nothing here restores the token after sign_out.
  for (bool signed_in : {true, false}) {
    if (!signed_in) sign_out();
    for (const auto& c : cases) {
      const std::string& expected = signed_in || c.signed_out.empty() ? c.signed_in : c.signed_out;
      EXPECT_EQ(call(c.command, c.args), "error: " + expected) << c.args;
    }
  }
  // One object carries the keys of all five commands; each takes its own and ignores the rest.
  // With valid arguments, the missing sign-in is the only reason left to refuse.
  for (const char* command : {"admin_get_catalog", "admin_set_catalog_status", "admin_approve_catalog",
                              "admin_upload_catalog_image", "admin_generate_catalog_description"})
    EXPECT_EQ(call(command, R"({"bundleId":"x","status":"S","limit":1,"offset":0,"bytes":[],"filename":"f",)"
                            R"("mimeType":"image/png"})"),
              "error: Not authenticated")
        << command;
  // Covers everything above at once: no refusal, signed in or out, may have reached the server.
  EXPECT_TRUE(take_requests().empty());
}

using test::ReplyCase;

// A reply is rebuilt, not passed through: keys come out in a fixed order, unknown ones are dropped
// and missing optional ones become null. One bad entry fails the whole answer, so the page never
// gets part of a list.
TEST_F(CatalogCommands, RepliesReachThePageKeyForKeyOrFailWhole) {
  const char* list = R"({"limit":1,"offset":0})";
  // The status is free text in both directions: the reply with "whatever" is passed on as it is.
  const char* set = R"({"bundleId":"x","status":"REJECTED"})";
  const char* one = R"({"bundleId":"x"})";
  const char* image = R"({"bundleId":"x","bytes":[1,2,3],"filename":"f","mimeType":"image/png"})";
  // Strict points among these cases: a repeated key, text after the closing bracket and an entry
  // given as an array all fail. Approval needs "queued" in the reply although the answer leaves it
  // out. An image size must fit a u64, while width and height are signed, so -1 passes and 1.5
  // does not. A description keeps its outer spaces and line breaks, and may be empty.
  const ReplyCase cases[] = {
      {"admin_get_catalog", list, "GET", "/admin/catalog", 200,
       R"([{"updatedAt":"u","createdAt":"c","status":"PENDING","bundleIdentifier":"x"},)"
       R"({"bundleIdentifier":"y","name":"N","vendor":"V","imageUrl":"I","description":"D","status":"S","createdAt":"c2"}])",
       R"([{"bundleIdentifier":"x","name":null,"vendor":null,"imageUrl":null,"description":null,"status":"PENDING",)"
       R"("createdAt":"c"},{"bundleIdentifier":"y","name":"N","vendor":"V","imageUrl":"I","description":"D",)"
       R"("status":"S","createdAt":"c2"}])"},
      {"admin_get_catalog", list, "GET", "/admin/catalog", 200, R"({"entries":[]})", kDecode},
      {"admin_get_catalog", list, "GET", "/admin/catalog", 200, R"([{"status":"S","createdAt":"c"}])", kDecode},
      {"admin_get_catalog", list, "GET", "/admin/catalog", 200, R"([["x",null,null,null,null,"S","c"]])", kDecode},
      {"admin_get_catalog", list, "GET", "/admin/catalog", 200, R"([]  x)", kDecode},
      {"admin_set_catalog_status", set, "PATCH", "/admin/catalog/x", 200,
       R"({"bundleIdentifier":"x","status":"whatever","createdAt":"c","name":null})",
       R"({"bundleIdentifier":"x","name":null,"vendor":null,"imageUrl":null,"description":null,"status":"whatever",)"
       R"("createdAt":"c"})"},
      {"admin_set_catalog_status", set, "PATCH", "/admin/catalog/x", 200,
       R"({"bundleIdentifier":"x","status":"S","status":"S","createdAt":"c"})", kDecode},
      {"admin_set_catalog_status", set, "PATCH", "/admin/catalog/x", 200,
       R"({"bundleIdentifier":"x","status":"S","createdAt":5})", kDecode},
      {"admin_approve_catalog", one, "POST", "/admin/catalog/x/approve", 200,
       R"({"bundleIdentifier":"x","status":"APPROVED"})", kDecode},
      {"admin_approve_catalog", one, "POST", "/admin/catalog/x/approve", 200,
       R"({"queued":false,"status":"SUCCESS","bundleIdentifier":"y","more":1})", R"("SUCCESS")"},
      {"admin_upload_catalog_image", image, "POST", "/admin/catalog/x/image", 200,
       R"({"url":"u","size":18446744073709551615,"mimeType":"m","width":-1,"height":9223372036854775807,"x":1})",
       R"({"url":"u","size":18446744073709551615,"mimeType":"m","width":-1,"height":9223372036854775807})"},
      {"admin_upload_catalog_image", image, "POST", "/admin/catalog/x/image", 200, R"({"url":"u","size":1.5,"mimeType":"m"})",
       kDecode},
      {"admin_upload_catalog_image", image, "POST", "/admin/catalog/x/image", 200, R"({"url":"u","size":-1,"mimeType":"m"})",
       kDecode},
      {"admin_upload_catalog_image", image, "POST", "/admin/catalog/x/image", 200,
       R"({"url":"u","size":1,"mimeType":"m","width":1.5})", kDecode},
      {"admin_generate_catalog_description", one, "POST", "/admin/catalog/x/description", 200,
       R"({"description":"  two lines\n "})", R"("  two lines\n ")"},
      {"admin_generate_catalog_description", one, "POST", "/admin/catalog/x/description", 200, R"({"description":""})",
       R"("")"},
      {"admin_generate_catalog_description", one, "POST", "/admin/catalog/x/description", 200, R"({"text":"d"})",
       kDecode},
      {"admin_approve_catalog", one, "POST", "/admin/catalog/x/approve", 403,
       R"({"error":"Administrator role required"})", "error: Administrator role required"},
      {"admin_approve_catalog", one, "POST", "/admin/catalog/x/approve", 403, "<html>Forbidden</html>",
       "error: HTTP 403 Forbidden"},
  };
  // The two 403 cases show where an error text comes from: the "error" field if the body is JSON
  // that has one, otherwise the status code and its reason, as with the HTML page.
  for (const auto& c : cases) check_reply(c);
  // A 204 with an empty body fails every command.
  struct Command {
    const char* name;
    const char* args;
    const char* method;
    const char* path;
  } commands[] = {{"admin_get_catalog", list, "GET", "/admin/catalog"},
                  {"admin_set_catalog_status", set, "PATCH", "/admin/catalog/x"},
                  {"admin_approve_catalog", one, "POST", "/admin/catalog/x/approve"},
                  {"admin_upload_catalog_image", image, "POST", "/admin/catalog/x/image"},
                  {"admin_generate_catalog_description", one, "POST", "/admin/catalog/x/description"}};
  // 204 counts as success, so the failure comes from decoding: an empty body is not JSON, and no
  // command treats it as an empty result.
  for (const auto& c : commands) check_reply({c.name, c.args, c.method, c.path, 204, "", kDecode});
}

// The one wait of this suite: the client's 30-second limit on the whole request.
TEST_F(CatalogCommands, AGenerationSlowerThanTheTimeLimitFailsWithTheClientsText) {
  // A separate server, so that the delay affects this one request only. The base URL is changed
  // after the fixture was built, which works because the command uses the address in force when it
  // is called.
  test::ScriptedServer slow;
  slow.on("POST", R"(/admin/catalog/x/description)", [](const httplib::Request&, httplib::Response& res) {
    // One second over the limit: the client has given up by the time this reply would be sent, so
    // "late" must not appear in the answer.
    std::this_thread::sleep_for(std::chrono::seconds(31));
    res.set_content(R"({"description":"late"})", "application/json");
  });
  ::setenv("Varnoth_API_BASE_URL", slow.url().c_str(), 1);
  // The message names the full address but not the timeout as the cause.
  EXPECT_EQ(call("admin_generate_catalog_description", R"({"bundleId":"x"})"),
            "error: error sending request for url (" + slow.url() + "/admin/catalog/x/description)");
}

}  // namespace
