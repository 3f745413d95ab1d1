// The window's side of the page contract, in a real web view on the test session's display:
// calls posted as JSON text (anything else is ignored), replies and events delivered from other
// threads as texts the page reads, and the image scheme's scope.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <thread>

#include "shell/page_fixture.h"
#include "shell/window.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// A 3 x 2 PNG.
const unsigned char kPng[] = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 0, 0, 0, 3, 0, 0, 0,
                              2, 8, 6, 0, 0, 0, 157, 116, 102, 26, 0, 0, 0, 17, 73, 68, 65, 84, 120, 156, 99, 248,
                              207, 192, 240, 31, 134, 65, 8, 14, 1, 152, 129, 11, 245, 160, 102, 236, 178, 0, 0, 0,
                              0, 73, 69, 78, 68, 174, 66, 96, 130};

// Builds an image element that reports its outcome under `key`: the natural width if it loads,
// "refused" if not. Escaping turns each slash of the path into %2F and a space into %20, so `..`
// is no path segment of its own and the web view does not resolve it before the scheme handler
// sees it. The key is pasted into script as it is and must hold no quotes.
std::string image_tag(const std::string& key, const fs::path& path) {
  gchar* escaped = g_uri_escape_string(path.c_str(), nullptr, FALSE);
  std::string tag = "<img src='varnoth-image://localhost/" + std::string(escaped) +
                    "' onload='done(\"" + key + "\", this.naturalWidth)' onerror='done(\"" + key + "\", \"refused\")'>";
  // GLib allocated the escaped text; the tag already has its own copy.
  g_free(escaped);
  return tag;
}

// Key order aside.
nlohmann::json plain(const core::Json& value) { return nlohmann::json::parse(value.dump()); }

TEST(Window, RepliesEventsAndImagesReachThePage) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY";
  test::TempDir tmp;
  const fs::path images = tmp / "data" / "images";
  // The subfolder and the space in the name check that nested and escaped paths are served.
  test::write_file(images / "sub" / "a b.png", std::string(reinterpret_cast<const char*>(kPng), sizeof kPng));
  // The same valid picture outside the images folder, so a refusal is due to its place and not its
  // content.
  test::write_file(tmp / "data" / "auth.png", std::string(reinterpret_cast<const char*>(kPng), sizeof kPng));

  // done() counts distinct keys: reply1, reply2, event, inside, beside and dotdot make six. The
  // sixth posts all results as the `report` call, which ends the main loop.
  const std::string page =
      "<!doctype html><body><script>"
      "const results = {};"
      "const handler = window.webkit.messageHandlers.varnoth;"
      "function post(id, cmd, args) { handler.postMessage(JSON.stringify({id, cmd, args})); }"
      "function done(key, value) { results[key] = value;"
      "  if (Object.keys(results).length === 6) post(0, 'report', results); }"
      "window.__varnoth_reply = (id, ok, text) => done('reply' + id, {ok, value: ok ? JSON.parse(text) : text});"
      "window.__varnoth_event = (name, text) => done('event', {name, payload: JSON.parse(text)});"
      "post(1, 'answer', {});"
      "post(2, 'fail', {});"
      "handler.postMessage('not an invocation');"
      "handler.postMessage({id: 3, cmd: 'answer', args: {}});"
      "</script>" +
      image_tag("inside", images / "sub" / "a b.png") + image_tag("beside", tmp / "data" / "auth.png") +
      image_tag("dotdot", images / ".." / "auth.png") + "</body>";
  test::PageTable table({{"/index.html", page}});
  auto context = shell::build_context(table.files(), {});

  shell::EventHub events;
  const auto main_thread = std::this_thread::get_id();
  bool setup_ran = false;
  bool dispatched_on_main = true;
  // Atomic because two answering threads raise it; `dispatched` is a plain int because dispatch is
  // expected on the main thread alone.
  std::atomic<int> answered = 0;
  int dispatched = 0;
  core::Json report;
  shell::Hooks hooks;
  hooks.setup = [&] { setup_ran = true; };
  hooks.dispatch = [&](const std::string& name, core::Json args, shell::Answer answer) {
    // Once false it stays false, so a single call on another thread or before setup fails the
    // test.
    dispatched_on_main = dispatched_on_main && std::this_thread::get_id() == main_thread && setup_ran;
    ++dispatched;
    if (name == "report") {
      report = args;
      gtk_main_quit();
      return;
    }
    // Answers come from another thread, as slow commands would give them. `name` and `answer` are
    // copied because dispatch returns before the thread is done with them.
    std::thread([&, name, answer] {
      if (name == "answer") answer(std::string(R"({"list":[1,"\u00e9","\u2028"],"none":null})"));
      else answer(core::err("it said \"no\"\nand </script>"));
      // Only one thread can see the count reach 2, so the event is emitted once, after both
      // answers were given.
      if (++answered == 2) events.emit("scan_progress", {{"current", 1}, {"status", "done"}});
    }).detach();
  };
  // Ends the loop if the page never reports; `report` is then no object and the assertion below
  // fails instead of the test hanging.
  g_timeout_add_seconds(60, [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);

  const shell::WebStorage storage{tmp / "data" / "webkit", tmp / "cache" / "webkit"};
  EXPECT_EQ(shell::run_window(context, images, storage, events, hooks), 0);
  EXPECT_TRUE(dispatched_on_main);
  // These are answer, fail and report; the plain text and the object posted without JSON.stringify
  // are not counted.
  EXPECT_EQ(dispatched, 3) << "only the calls posted as JSON text are dispatched";
  ASSERT_TRUE(report.is_object()) << "the page did not report within 60 s";
  EXPECT_EQ(plain(report["reply1"]), nlohmann::json::parse(R"({"ok":true,"value":{"list":[1,"é","\u2028"],"none":null}})"));
  EXPECT_EQ(plain(report["reply2"]), nlohmann::json::parse(R"({"ok":false,"value":"it said \"no\"\nand </script>"})"));
  EXPECT_EQ(plain(report["event"]), nlohmann::json::parse(R"({"name":"scan_progress","payload":{"current":1,"status":"done"}})"));
  // The natural width of kPng, known to the page only once the picture has been decoded.
  EXPECT_EQ(report["inside"], 3);
  EXPECT_EQ(report["beside"], "refused");
  EXPECT_EQ(report["dotdot"], "refused");
}

}  // namespace
