/*
 * Checks the HTTP requests the library service sends and how it treats replies, using a scripted
 * server in place of the cloud. The fixture points the service at that server through an
 * environment variable, and each test scripts its replies before making calls. The first test
 * compares the recorded method, target, headers and body of every call in a table. The second
 * gives replies that are malformed, unusual or refusals and checks the resulting error or value.
 */
#include "library/service.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "api/scripted_server.h"

namespace {

// The variable belongs to the whole process, so tests using this fixture must not run at the same
// time in one process. It is removed afterwards so that later tests don't call a server that has
// gone.
class LibraryRequests : public testing::Test {
 protected:
  // The server is a member, so it is already constructed when this body asks for its address.
  LibraryRequests() { ::setenv("Varnoth_API_BASE_URL", server_.url().c_str(), 1); }
  ~LibraryRequests() override { ::unsetenv("Varnoth_API_BASE_URL"); }
  test::ScriptedServer server_;
};

TEST_F(LibraryRequests, SendTheirMethodPathAndBodyExactly) {
  server_.reply("GET", "/machines", 200, "[]");
  server_.reply("GET", "/plugins", 200, "[]");
  server_.reply("GET", "/favorites", 200, R"({"names":[]})");
  server_.reply("POST", "/favorites", 200, "{}");
  // This pattern also accepts nothing after the slash, because one case removes a favourite with
  // an empty name.
  server_.reply("DELETE", R"(/favorites/.*)", 200, "{}");
  server_.reply("GET", "/profile/hidden-plugins", 200, "[]");
  // The path also fits the wildcard pattern scripted next, whose "{}" has no affected count. The
  // bulk calls succeed only if they get this reply.
  server_.reply("POST", "/profile/hidden-plugins/bulk", 200, R"({"affected":0})");
  server_.reply("POST", R"(/profile/hidden-plugins/.+)", 200, "{}");
  server_.reply("DELETE", R"(/profile/hidden-plugins/.+)", 200, "{}");
  server_.reply("GET", "/profile/plugin-notes", 200, "{}");
  server_.reply("PUT", R"(/profile/plugin-notes/.+)", 200, "{}");
  server_.reply("DELETE", R"(/machines/.+)", 200, "{}");

  const std::string t = "tok";
  // Names are escaped as one path segment: "A/B C" becomes A%2FB%20C, and a colon becomes %3A. A
  // name made only of dots is escaped too (".." gives %2E%2E), since a plain one could be resolved
  // as a step up the path. Dots inside a name, as in com.a.b, stay.
  struct Case {
    std::function<bool()> call;
    const char* method;
    const char* target;
    // An empty text differs from null: hiding one plug-in is a POST with an empty body, and for it
    // the content type is not checked.
    const char* body;  // null: no body
  } cases[] = {
      {[&] { return library::service::get_machines(t).ok(); }, "GET", "/machines", nullptr},
      {[&] { return library::service::get_plugins(t, -7).ok(); }, "GET", "/plugins?machineId=-7", nullptr},
      {[&] { return library::service::get_favorites(t).ok(); }, "GET", "/favorites", nullptr},
      {[&] { return library::service::add_favorite(t, "A/B C").ok(); }, "POST", "/favorites", R"({"name":"A/B C"})"},
      {[&] { return library::service::remove_favorite(t, "A/B C").ok(); }, "DELETE", "/favorites/A%2FB%20C", nullptr},
      {[&] { return library::service::remove_favorite(t, "").ok(); }, "DELETE", "/favorites/", nullptr},
      {[&] { return library::service::remove_favorite(t, "..").ok(); }, "DELETE", "/favorites/%2E%2E", nullptr},
      {[&] { return library::service::unhide_plugin(t, ".").ok(); }, "DELETE", "/profile/hidden-plugins/%2E", nullptr},
      {[&] { return library::service::set_user_plugin_note(t, "..", "x").ok(); }, "PUT", "/profile/plugin-notes/%2E%2E",
       R"({"notes":"x"})"},
      {[&] { return library::service::get_hidden_plugins(t).ok(); }, "GET", "/profile/hidden-plugins", nullptr},
      {[&] { return library::service::hide_plugin(t, "local:00ff").ok(); }, "POST", "/profile/hidden-plugins/local%3A00ff", ""},
      {[&] { return library::service::unhide_plugin(t, "com.a.b").ok(); }, "DELETE", "/profile/hidden-plugins/com.a.b", nullptr},
      {[&] { return library::service::hide_plugins_bulk(t, {}).ok(); }, "POST", "/profile/hidden-plugins/bulk",
       R"({"bundleIdentifiers":[]})"},
      {[&] { return library::service::hide_plugins_bulk(t, {"a", "a"}).ok(); }, "POST", "/profile/hidden-plugins/bulk",
       R"({"bundleIdentifiers":["a","a"]})"},
      {[&] { return library::service::get_user_plugin_notes(t).ok(); }, "GET", "/profile/plugin-notes", nullptr},
      {[&] { return library::service::set_user_plugin_note(t, "com.a b", std::nullopt).ok(); }, "PUT",
       "/profile/plugin-notes/com.a%20b", R"({"notes":null})"},
      {[&] { return library::service::set_user_plugin_note(t, "x", "").ok(); }, "PUT", "/profile/plugin-notes/x", R"({"notes":""})"},
      {[&] { return library::service::delete_machine(t, 12).ok(); }, "DELETE", "/machines/12", nullptr},
  };
  for (const auto& c : cases) {
    // The server keeps its record across the table, so the count before the call shows that
    // exactly one request was added, with no retry or extra lookup.
    const std::size_t before = server_.requests().size();
    EXPECT_TRUE(c.call()) << c.target;
    auto requests = server_.requests();
    // Must hold before the last request is read, or the checks would look at the previous case's
    // request, or at none.
    ASSERT_EQ(requests.size(), before + 1) << c.target;
    const auto& r = requests.back();
    EXPECT_EQ(r.method, c.method) << c.target;
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.header("Authorization"), "Bearer tok") << c.target;
    if (c.body == nullptr) {
      EXPECT_EQ(r.body, "") << c.target;
      // A call without a body must not announce a content type either.
      EXPECT_FALSE(r.has_header("Content-Type")) << c.target;
    } else {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
  }
}

// A success status is not enough. A null among the notes or hidden plug-ins, a bulk reply without
// its count and an empty 204 to a deletion all give the same decoding error.
TEST_F(LibraryRequests, RepliesThatAreNotTheExpectedShapeFail) {
  server_.reply("GET", "/profile/plugin-notes", 200, R"({"a":"x","b":null})");
  server_.reply("DELETE", R"(/machines/.+)", 204, "");
  server_.reply("POST", "/profile/hidden-plugins/bulk", 200, "{}");
  server_.reply("GET", "/profile/hidden-plugins", 200, R"(["a",null])");
  server_.reply("GET", "/favorites", 200, R"({"names":["a","a"]})");
  server_.reply("DELETE", R"(/favorites/.*)", 404, R"({"error":"no such favourite"})");
  EXPECT_EQ(library::service::get_user_plugin_notes("t").error(), "error decoding response body");
  EXPECT_EQ(library::service::delete_machine("t", 1).error(), "error decoding response body");
  EXPECT_EQ(library::service::hide_plugins_bulk("t", {}).error(), "error decoding response body");
  EXPECT_EQ(library::service::get_hidden_plugins("t").error(), "error decoding response body");
  // Duplicate names pass through unchanged, in the order of the reply.
  EXPECT_EQ(library::service::get_favorites("t").value(), (std::vector<std::string>{"a", "a"}));
  // For a refused request the message comes from the reply's error field, not from the status.
  EXPECT_EQ(library::service::remove_favorite("t", "x").error(), "no such favourite");
}

}  // namespace
