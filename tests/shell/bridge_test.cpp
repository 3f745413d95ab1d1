// The automation bridge over loopback, driven with an HTTP client as a browser would.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <thread>

#include "app/router.h"
#include "app/runtime.h"
#include "shell/automation_bridge.h"
#include "shell/main_loop.h"
#include "shell/page_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The bridge runs inside the test process, with its HTTP server on one thread and the main loop on
// another, while the test acts as the client. A request is checked by the bridge, posted to the
// main loop and dispatched there by the router, and its answer travels back through the callback
// passed along. Events take a separate path, from the shared hub to clients reading /events. The
// fixture registers three small commands and starts both threads before a test begins, and stops
// them in the reverse direction of the request flow.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Set by load_settings and read by the test thread, hence atomic. It is global because the command
// is a plain function without access to the fixture.
std::atomic<std::thread::id> main_command_thread;

std::string load_settings(const core::App&) {
  main_command_thread = std::this_thread::get_id();
  return "settings";
}
// As the page's encodeURIComponent does it.
std::string encode_component(const std::string& text) {
  // A slash is escaped too, so "/a.png" becomes "%2Fa.png" and a whole file path travels as a
  // single URL segment.
  std::string out;
  // Taking the bytes as unsigned keeps those above 127 in the range isalnum accepts, and makes
  // %02X print two digits instead of a sign-extended number.
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::strchr("-_.!~*'()", c)) {
      out += static_cast<char>(c);
    } else {
      // Room for the percent sign, two hex digits and the terminating null.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

core::Json echo(const core::App&, core::Json value) { return value; }
// The event is emitted before the command returns its empty status, which the bridge answers as
// {"ok":null}.
core::Status emit_progress(const core::App& app, int current) {
  app.events.emit("scan_progress", {{"current", current}, {"status", "scanning"}});
  return {};
}

class BridgeTest : public testing::Test {
 protected:
  BridgeTest()
      : page_({{"/index.html", "<!doctype html><title>Varnoth</title>"}, {"/assets/index-1.js", "console.log(1)"}}),
        files_(page_.files()),
        app_{platform_, events_, runtime_, state_},
        router_(table_, app_),
        bridge_(files_, tmp_ / "data" / "images",
                [this](const std::string& name, core::Json args, shell::Answer answer) {
                  // The bridge calls this handler away from the main loop, so the work is posted
                  // rather than run in place. The name is copied because the reference may be gone
                  // by the time the task runs, and the lambda is mutable so that the arguments and
                  // the answer can be moved out of it.
                  main_loop_.post([this, name, args = std::move(args), answer = std::move(answer)]() mutable {
                    router_.dispatch(name, std::move(args), std::move(answer));
                  });
                },
                events_, kToken) {
    // The commands are registered before either thread starts, so no request can meet a
    // half-filled table.
    table_.add("load_settings", core::Runs::MainThread, load_settings);
    table_.add("echo", core::Runs::Async, echo, {"value"});
    table_.add("emit_progress", core::Runs::Async, emit_progress, {"current"});
    // Port 0 lets the system choose a free port, which is known only after binding; the client and
    // the expected Host and Origin values are built from it.
    auto bound = bridge_.bind({"127.0.0.1", 0});
    EXPECT_TRUE(bound.ok());
    port_ = bound->port;
    main_thread_ = std::thread([this] {
      main_thread_id_ = std::this_thread::get_id();
      main_loop_.run();
    });
    server_thread_ = std::thread([this] { bridge_.serve(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(10);
    // The server thread may not be serving yet, so the page is requested until it answers, with 20
    // ms between at most 100 attempts.
    for (int i = 0; i < 100 && !client_->Get("/"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~BridgeTest() override {
    // The bridge goes first: once its thread has ended, no request can post to the main loop,
    // which is then stopped. Both threads are joined before the members they use are destroyed.
    bridge_.stop();
    server_thread_.join();
    main_loop_.stop();
    main_thread_.join();
  }

  // Adds the right token to whatever headers are given. Tests of a missing or wrong token
  // therefore call client_ directly.
  httplib::Result invoke(const std::string& path, const std::string& body, httplib::Headers headers = {}) {
    headers.emplace("X-Bridge-Token", kToken);
    return client_->Post(path, headers, body, "application/json");
  }
  std::string own_host() const { return "127.0.0.1:" + std::to_string(port_); }

  // The order of these members matters. files_ is made from page_, app_ from the platform, hub,
  // runtime and state, router_ from table_ and app_, and bridge_ from files_, tmp_ and events_, so
  // each must be declared after what it uses.
  test::TempDir tmp_;
  test::PageTable page_;
  shell::PageFiles files_;
  platform::Platform platform_;
  shell::EventHub events_;
  app::Runtime runtime_{2};
  core::AppState state_;
  core::App app_;
  core::CommandTable table_;
  app::Router router_;
  shell::MainLoop main_loop_;
  shell::AutomationBridge bridge_;
  std::uint16_t port_ = 0;
  std::thread main_thread_;
  std::thread::id main_thread_id_;
  std::thread server_thread_;
  std::unique_ptr<httplib::Client> client_;
};

// An error from a command is still an HTTP success: unknown names and missing arguments give
// status 200 with an error text. Names are compared exactly after URL decoding, so
// "load_settings%20" keeps its space and the message shows two spaces before "not found". An empty
// body counts as no arguments, and the unknown key "extra" is ignored.
TEST_F(BridgeTest, InvokesCommandsWithTheRoutersTexts) {
  struct Case {
    const char* path;
    const char* body;
    const char* reply;
  } cases[] = {
      {"/invoke/load_settings", "", R"({"ok":"settings"})"},
      {"/invoke/echo", R"({"value":{"a":[1,null]},"extra":true})", R"({"ok":{"a":[1,null]}})"},
      {"/invoke/set_plugin_description", "{}", R"({"error":"Command set_plugin_description not found"})"},
      {"/invoke/Load_settings", "{}", R"({"error":"Command Load_settings not found"})"},
      {"/invoke/load_settings%20", "{}", R"({"error":"Command load_settings  not found"})"},
      {"/invoke/echo", "{}",
       R"({"error":"invalid args `value` for command `echo`: command echo missing required key value"})"},
  };
  for (const auto& c : cases) {
    auto res = invoke(c.path, c.body);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, 200) << c.path;
    EXPECT_EQ(res->body, c.reply) << c.path;
  }
  // Only the first case actually ran load_settings, as the similar names were not found, so the
  // stored id comes from that call.
  EXPECT_EQ(main_command_thread.load(), main_thread_id_) << "main-thread commands run on the main loop";
  // Text that is not JSON never reaches a command, which is why it gets an HTTP error instead of
  // status 200.
  auto bad = invoke("/invoke/echo", "{not json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

// The cases with a foreign host or origin on a command carry the right token, so their 403 can
// come only from those headers. The page and its assets need no token, yet their Host and Origin
// are checked as well. A token in the query does not open /invoke.
TEST_F(BridgeTest, RefusesMissingTokensForeignHostsAndOrigins) {
  const std::string origin = "http://" + own_host();
  struct Case {
    const char* what;
    std::string method, path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", "POST", "/invoke/load_settings", {}, 401},
      {"wrong token", "POST", "/invoke/load_settings", {{"X-Bridge-Token", "x"}}, 401},
      {"query token on invoke", "POST", std::string("/invoke/load_settings?token=") + kToken, {}, 401},
      {"events without token", "GET", "/events", {}, 401},
      {"images without token", "GET", "/images/x.png", {}, 401},
      {"foreign host", "POST", "/invoke/load_settings", {{"X-Bridge-Token", kToken}, {"Host", "evil.example"}}, 403},
      {"other name of this host", "GET", "/", {{"Host", "localhost:" + std::to_string(port_)}}, 403},
      {"foreign origin", "POST", "/invoke/load_settings", {{"X-Bridge-Token", kToken}, {"Origin", "http://evil.example"}}, 403},
      {"opaque origin", "GET", "/", {{"Origin", "null"}}, 403},
      {"own origin", "POST", "/invoke/load_settings", {{"X-Bridge-Token", kToken}, {"Origin", origin}}, 200},
      {"page without token", "GET", "/", {}, 200},
      {"asset without token", "GET", "/assets/index-1.js", {}, 200},
      {"missing asset", "GET", "/assets/nope.js", {}, 404},
  };
  for (const auto& c : cases) {
    auto res = c.method == "GET" ? client_->Get(c.path, c.headers) : client_->Post(c.path, c.headers, "{}", "application/json");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
  }
  auto page = client_->Get("/");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->body, "<!doctype html><title>Varnoth</title>");
  auto script = client_->Get("/assets/index-1.js");
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  // The files under /assets/ are named after their content; the document names the current ones.
  EXPECT_EQ(script->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-cache");
  // Both addresses of the document must behave alike, or a browser could keep an old page that
  // names outdated assets.
  EXPECT_EQ(client_->Get("/index.html")->get_header_value("Cache-Control"), "no-cache");
  auto answer = invoke("/invoke/echo", core::to_compact({{"value", 1}}));
  EXPECT_FALSE(answer->has_header("Cache-Control"));
}

TEST_F(BridgeTest, SendsAnswersAndFilesUncompressedWhateverTheBrowserAccepts) {
  // Compressing a large answer with the library's Brotli settings took seconds.
  const std::string large(300000, 'x');
  const httplib::Headers accepts = {{"Accept-Encoding", "gzip, deflate, br"}};
  auto answer = invoke("/invoke/echo", core::to_compact({{"value", large}}), accepts);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_FALSE(answer->has_header("Content-Encoding"));
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(answer->body, core::to_compact({{"ok", large}}));
  auto script = client_->Get("/assets/index-1.js", accepts);
  ASSERT_TRUE(script);
  EXPECT_FALSE(script->has_header("Content-Encoding"));
  EXPECT_EQ(script->body, "console.log(1)");
  // This request has no token, so it covers the refusal path, whose answer is written separately
  // from a command's and must not be compressed either.
  auto refused = client_->Post("/invoke/echo", accepts, "{}", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_FALSE(refused->has_header("Content-Encoding"));
  EXPECT_EQ(refused->body, R"({"error":"missing or wrong bridge token"})");
}

TEST_F(BridgeTest, StreamsEventsAsServerSentEvents) {
  std::mutex mutex;
  std::condition_variable changed;
  std::string received;
  std::atomic<bool> done = false;
  // Get returns only when the stream ends or the callback returns false, so reading needs a thread
  // of its own.
  std::thread reader([&] {
    httplib::Client stream("127.0.0.1", port_);
    stream.set_read_timeout(10);
    stream.Get(std::string("/events?token=") + kToken, [&](const char* data, size_t size) {
      // received is shared with the waiting test thread. Appending under the lock and then
      // notifying keeps a waiter from missing text that arrives between its check and its sleep.
      std::lock_guard lock(mutex);
      received.append(data, size);
      changed.notify_all();
      return !done.load();
    });
  });
  auto wait_for = [&](const std::string& text) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return received.find(text) != std::string::npos; });
  };
  // The stream has to be connected before the event is emitted, since an event sent earlier might
  // not reach it.
  ASSERT_TRUE(wait_for(": connected"));
  auto res = invoke("/invoke/emit_progress", R"({"current":3})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"ok":null})");
  EXPECT_TRUE(wait_for("data: {\"event\":\"scan_progress\",\"payload\":{\"current\":3,\"status\":\"scanning\"}}\n\n"))
      << received;
  // Set before the last event, because the callback looks at it only when data arrives. In the
  // other order the reader could take the event, see false and go on waiting.
  done = true;
  events_.emit("scan_progress", core::Json::object());  // wakes the reader so that it hangs up
  reader.join();
}

// What counts is where a path ends up after decoding, ".." and symlinks are resolved, not how it
// is spelled. A link that stays inside the folder is served, one that leads out is not, and a
// folder itself is answered like a missing file.
TEST_F(BridgeTest, ServesOnlyFilesInsideTheImagesFolder) {
  const fs::path data = tmp_ / "data";
  test::write_file(data / "images" / "a.png", "PNG-A");
  test::write_file(data / "images" / "sub" / "b.jpg", "JPG-B");
  test::write_file(data / "auth.json", "{\"token\":\"secret\"}");
  test::write_file(tmp_ / "outside" / "c.png", "PNG-C");
  // Three kinds of link: to a file outside under an image's name, to a folder outside, and to a
  // file inside.
  fs::create_symlink(data / "auth.json", data / "images" / "link.png");
  fs::create_symlink(tmp_ / "outside", data / "images" / "out");
  fs::create_symlink(data / "images" / "a.png", data / "images" / "inside.png");
  const std::string images = (data / "images").string();
  // images is an absolute path, so images + "/a.png" is requested as /images followed directly by
  // that path. The entries with an extra "/" in front cover a doubled slash, both plain and
  // percent-encoded. A null body means that only the status is compared.
  struct Case {
    std::string path;
    int status;
    const char* body;
  } cases[] = {
      {images + "/a.png", 200, "PNG-A"},
      {images + "/sub/b.jpg", 200, "JPG-B"},
      {images + "/inside.png", 200, "PNG-A"},
      {"/" + images + "/a.png", 200, "PNG-A"},
      {"/" + encode_component(images + "/sub/b.jpg"), 200, "JPG-B"},
      {"/" + encode_component(images + "/../auth.json"), 404, nullptr},
      {images + "/missing.png", 404, nullptr},
      {(data / "auth.json").string(), 404, nullptr},
      {images + "/../auth.json", 404, nullptr},
      {images + "/%2e%2e/auth.json", 404, nullptr},
      {images + "/link.png", 404, nullptr},
      {images + "/out/c.png", 404, nullptr},
      {images, 404, nullptr},
      {images + "/sub", 404, nullptr},
      {(tmp_ / "outside" / "c.png").string(), 404, nullptr},
  };
  for (const auto& c : cases) {
    auto res = client_->Get("/images" + c.path, {{"X-Bridge-Token", kToken}});
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    if (c.body) { EXPECT_EQ(res->body, c.body) << c.path; }
  }
  // Here the token is in the query instead of a header, because an image element in a page cannot
  // set request headers.
  auto image = client_->Get("/images" + images + "/a.png?token=" + kToken);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");
}

}  // namespace
