/*
 * Runs the image cache against a real HTTP server on loopback and checks the paths, replies,
 * errors, files and events it produces. Each test gets a new server and a new application handle
 * with its own temporary data folder, so request counts and folder contents start from nothing.
 * The server's routes act out one kind of reply each: an image, a refusal, an oversized body, a
 * slow body or a redirect. A test asks for a URL, then compares the result with the server's
 * request counter, the files in the images folder and the events the sink recorded.
 */
#include "library/images.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "library/fixture.h"

namespace {

namespace fs = std::filesystem;

// A loopback image server that counts the requests it answers.
class ImageServer {
 public:
  // Every route is registered before the listening thread starts, so no request can meet a
  // half-built routing table.
  ImageServer() {
    server_.Get("/img/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      user_agent = req.get_header_value("User-Agent");
      res.set_content("image:" + req.matches[1].str(), "image/png");
    });
    server_.Get("/missing.png", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.status = 404;
      res.set_content("no such image", "text/plain");
    });
    server_.Get("/big.png", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      // One byte over the limit: 32 << 20 is 33554432, the figure in the expected error text, and
      // this body has 33554433 bytes.
      res.set_content(std::string((32u << 20) + 1, 'x'), "image/png");
    });
    server_.Get("/slow.png", [](const httplib::Request&, httplib::Response& res) {
      // Eight bytes come every 150 ms, at offsets 0, 8 and so on up to 64, so nine chunks take
      // about 1350 ms. No single gap reaches the 400 ms a test allows, so only a limit on the
      // whole transfer can end it early.
      res.set_chunked_content_provider("image/png", [](size_t offset, httplib::DataSink& sink) {
        if (offset > 64) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        sink.write("xxxxxxxx", 8);
        return true;
      });
    });
    // An unsuccessful reply whose body is slow to come.
    server_.Get("/gone-slowly.png", [](const httplib::Request&, httplib::Response& res) {
      res.status = 410;
      res.set_chunked_content_provider("text/html", [](size_t, httplib::DataSink& sink) {
        // Longer than the 400 ms limit of the test that uses this route, so a client that waited
        // for the body would report a timeout and not the status.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        sink.write("<p>gone</p>", 11);
        sink.done();
        return true;
      });
    });
    server_.Get("/moved.png", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/img/moved.png"); });
    server_.Get("/to-file.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/hostname");
    });
    // The system picks a free port, so test runs side by side don't collide. The port must be
    // known before url() is called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Listening blocks, so it gets its own thread. The constructor then waits until the server
    // runs, so a test's first request finds it ready.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ImageServer() {
    // Stopping makes the listening call return. Joining first would wait forever.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Atomic because the server runs its handlers on worker threads while the test thread reads the
  // count.
  std::atomic<int> requests{0};
  std::string user_agent;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class Images : public testing::Test {
 protected:
  fs::path folder() const { return *fixture_.platform.layout.app_data / "images"; }
  // Sorted, as directory iteration has no fixed order. The iterator throws when the folder does
  // not exist, so call this only after something has created it.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Declared before app_, which is a reference into it: members are initialised in this order.
  test::AppFixture fixture_;
  const core::App& app_ = fixture_.app;
  ImageServer server_;
};

// The extension is taken after the query is cut off: "a.gif?q=.jpg" gives gif, and "?x.png" leaves
// nothing and gives bin. A fragment is not cut, so "a.png#top" gives bin. Case is ignored, jpeg
// becomes jpg, and an unlisted type such as svg becomes bin.
TEST_F(Images, CachePathIsTheDigestOfTheExactUrlWithAnExtensionFromItsPath) {
  struct Case {
    const char* url;
    const char* extension;
  } cases[] = {
      {"https://x.test/a/B.PNG?w=64", "png"},  {"https://x.test/a/B.JPEG", "jpg"},
      {"https://x.test/a/B.webp", "webp"},     {"https://x.test/a/B.svg", "bin"},
      {"https://x.test/a.png#top", "bin"},     {"https://x.test/png", "bin"},
      {"?x.png", "bin"},                       {".png", "png"},
      {"https://x.test/a.gif?q=.jpg", "gif"},  {"https://x.test/a.jpg", "jpg"},
  };
  for (const auto& c : cases) {
    auto path = images::cache_path(app_, c.url);
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(path->extension().string(), std::string(".") + c.extension) << c.url;
    EXPECT_EQ(path->parent_path(), folder());
  }
  // SHA-256 of the bytes as passed: "abc".
  EXPECT_EQ(images::cache_path(app_, "abc")->filename().string(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.bin");
  // The digest covers the URL's exact bytes, so a difference in case alone makes a separate cache
  // entry.
  EXPECT_NE(*images::cache_path(app_, "https://x.test/A.png"), *images::cache_path(app_, "https://x.test/a.png"));
}

TEST_F(Images, LookupAnswersNullUntilTheImageIsCachedAndASecondRequestDownloadsNothing) {
  EXPECT_FALSE(images::get_cached_image_path(app_, "").has_value());
  // An empty URL is turned away before the folder is created, both by the lookup and by the
  // download.
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(images::cache_image_for_url(app_, "").error(), "empty url");
  EXPECT_FALSE(fs::exists(folder()));

  const std::string url = server_.url("/img/one.png");
  EXPECT_FALSE(images::get_cached_image_path(app_, url).has_value());
  EXPECT_TRUE(fs::is_directory(folder()));  // created by the lookup

  auto path = images::cache_image_for_url(app_, url);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(test::read_file(*path), "image:one.png");
  EXPECT_EQ(images::get_cached_image_path(app_, url), *path);
  EXPECT_EQ(images::cache_image_for_url(app_, url).value(), *path);
  // Still one after two caching calls and two lookups: the second call was answered from the file.
  EXPECT_EQ(server_.requests, 1);
  EXPECT_EQ(server_.user_agent, "");  // not the cloud client's identity
  EXPECT_EQ(folder_entries().size(), 1u);

  // A redirect is followed; the file is named by the URL that was asked for.
  auto moved = images::cache_image_for_url(app_, server_.url("/moved.png"));
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved, images::cache_path(app_, server_.url("/moved.png"))->string());
  EXPECT_EQ(test::read_file(*moved), "image:moved.png");
}

// The cases cover a refused status, an oversized body, unsupported schemes, text that is no URL, a
// redirect to a file URL and a port where no server is expected. Each must leave the folder empty,
// partial files included.
TEST_F(Images, FailedDownloadsLeaveNothingBehind) {
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {server_.url("/missing.png"), "HTTP 404 Not Found"},
      {server_.url("/big.png"), "image larger than 33554432 bytes"},
      {"file:///etc/hostname", "builder error for url (file:///etc/hostname)"},
      {"ftp://127.0.0.1/a.png", "builder error for url (ftp://127.0.0.1/a.png)"},
      {"not a url", "builder error"},
      {server_.url("/to-file.png"), "error following redirect for url (" + server_.url("/to-file.png") + ")"},
      {"http://127.0.0.1:1/a.png", "error sending request for url (http://127.0.0.1:1/a.png)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(images::cache_image_for_url(app_, c.url).error(), c.error) << c.url;
    EXPECT_TRUE(folder_entries().empty()) << c.url;
  }
}

TEST_F(Images, DownloadsAreBoundedInTime) {
  auto target = *images::cache_path(app_, server_.url("/slow.png"));
  images::Limits limits;
  limits.timeout = std::chrono::milliseconds(400);
  EXPECT_EQ(images::download_to(server_.url("/slow.png"), target, limits).error(), "request or response body error");
  EXPECT_TRUE(folder_entries().empty());

  // An unsuccessful status is the answer as soon as the reply's head is in: its body is not read.
  target = *images::cache_path(app_, server_.url("/gone-slowly.png"));
  EXPECT_EQ(images::download_to(server_.url("/gone-slowly.png"), target, limits).error(), "HTTP 410 Gone");
  EXPECT_TRUE(folder_entries().empty());
}

TEST_F(Images, PrefetchReportsEachMissingImageAndCountsTheDownloads) {
  const std::string a = server_.url("/img/a.png"), b = server_.url("/missing.png"), c = server_.url("/img/c.png");
  // Caching c beforehand takes it out of the prefetch's work list. The sink is then emptied so
  // that the comparison below sees the prefetch's events alone.
  ASSERT_TRUE(images::cache_image_for_url(app_, c).ok());
  fixture_.sink.take();

  // Of five entries the empty one and the cached c drop out, so the total is 3. a succeeds
  // (downloaded 1), b answers 404 (current 2, downloaded still 1) and d succeeds (downloaded 2),
  // which is also the return value.
  EXPECT_EQ(images::prefetch_images(app_, {a, "", b, c, server_.url("/img/d.png")}), 2u);
  using E = std::pair<std::string, std::string>;
  EXPECT_EQ(fixture_.sink.take(),
            (std::vector<E>{{"image_sync_progress", R"({"current":1,"done":false,"downloaded":1,"total":3})"},
                            {"image_sync_progress", R"({"current":2,"done":false,"downloaded":1,"total":3})"},
                            {"image_sync_progress", R"({"current":3,"done":true,"downloaded":2,"total":3})"}}));

  // Everything cached: one event for the empty work list.
  EXPECT_EQ(images::prefetch_images(app_, {a, c}), 0u);
  EXPECT_EQ(fixture_.sink.take(),
            (std::vector<E>{{"image_sync_progress", R"({"current":0,"done":true,"downloaded":0,"total":0})"}}));

  // The same missing URL twice: downloaded once, counted twice.
  const int before = server_.requests;
  const std::string e = server_.url("/img/e.png");
  // Both entries were missing when the work list was made, so both count as downloads, though the
  // second finds the file already there.
  EXPECT_EQ(images::prefetch_images(app_, {e, e}), 2u);
  EXPECT_EQ(server_.requests - before, 1);
}

// Eight threads ask for the same uncached URL at about the same time. All must succeed from a
// single request, and the one folder entry shows that no temporary file stays behind.
TEST_F(Images, ConcurrentRequestsForOneUrlDownloadItOnce) {
  const std::string url = server_.url("/img/shared.png");
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (images::cache_image_for_url(app_, url).ok()) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 8);
  EXPECT_EQ(server_.requests, 1);
  EXPECT_EQ(folder_entries().size(), 1u);
}

}  // namespace
