#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <random>

#include "app/runtime.h"
#include "core/plugin_paths.h"
#include "http_client.h"
#include "lan/transfer_server.h"
#include "netns.h"
#include "support/command_harness.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::http;
using test::HttpReply;

std::vector<fs::path> served_archives(const fs::path& tmp) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(tmp))
    if (e.path().filename().string().rfind("varnoth-server-", 0) == 0) out.push_back(e.path());
  return out;
}

class TransferServer : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    ASSERT_TRUE(peer_.ok());
    platform_.layout = platform::macos_layout(dir_ / "root", std::nullopt);
    platform_.layout.app_data = dir_ / "data";
    platform_.layout.temp_dir = dir_ / "tmp";
    fs::create_directories(dir_ / "tmp");
    bundle_ = (dir_ / "root/Library/Audio/Plug-Ins/VST3/Foo.vst3").string();
    test::write_file(fs::path(bundle_) / "Contents/Info.plist", "plist");
    record({{"com.vendor.foo", {{"VST3", bundle_}}},
            {"a/b", {{"VST3", bundle_}}},
            {"a\r\nb", {{"VST3", bundle_}}},
            {"com.waves.like", {{"VST3", bundle_}, {"Extra", (dir_ / "root/Applications/Waves/x").string()}}},
            {"com.empty", {}}});
  }
  void TearDown() override {
    if (handle_ && handle_->shutdown) handle_->shutdown();
  }

  void record(core::plugin_paths::PathLists lists) {
    ASSERT_TRUE(core::plugin_paths::save(app_, {std::move(lists), {}}).ok());
  }
  void start(std::chrono::milliseconds removal = 300s) {
    auto started = lan::transfer_server::start(app_, "p-1", {removal});
    ASSERT_TRUE(started.ok()) << started.error();
    handle_ = std::move(*started);
  }
  HttpReply get(const std::string& target, const std::string& headers = "X-Profile-Id: p-1\r\n",
                const std::string& method = "GET", const std::function<void()>& after_head = {}) {
    HttpReply reply;
    peer_.run([&] { reply = http(test::kHereAddress, 17847, method, target, headers, after_head); });
    return reply;
  }
  // A bundle of incompressible bytes, big enough that its answer outlasts the socket buffers.
  void big_bundle(std::size_t bytes) {
    std::mt19937 random(7);
    std::string content(bytes, '\0');
    for (auto& c : content) c = static_cast<char>(random());
    test::write_file(fs::path(bundle_) / "Contents/big.bin", content);
  }

  test::TempDir dir_;
  test::PeerNamespace peer_;
  platform::Platform platform_;
  test::NullSink sink_;
  app::Runtime runtime_{2};
  core::ManagedState state_;
  core::App app_{platform_, sink_, runtime_, state_};
  std::string bundle_;
  std::optional<lan::ServerHandle> handle_;
};

TEST_F(TransferServer, RefusalsComeInTheirOrderWithTheirTexts) {
  start();
  struct Case {
    const char* what;
    std::string method, target, headers;
    int status;
    std::string body;
  };
  const std::string ok = "X-Profile-Id: p-1\r\n";
  const Case cases[] = {
      {"health", "GET", "/health", "", 200, "ok"},
      {"no profile header", "GET", "/plugin/com.vendor.foo", "", 403, "profile mismatch"},
      {"another profile", "GET", "/plugin/com.vendor.foo", "X-Profile-Id: p-2\r\n", 403, "profile mismatch"},
      {"non-ASCII profile", "GET", "/plugin/com.vendor.foo", "X-Profile-Id: p-1\xc3\xa9\r\n", 403, "profile mismatch"},
      {"Waves identifier before the paths", "GET", "/plugin/com.WavesAudio.Anything", ok, 403,
       "Waves plugins are managed by Waves Central"},
      {"not recorded", "GET", "/plugin/com.none", ok, 404, "plugin com.none not on this machine"},
      {"recorded empty", "GET", "/plugin/com.empty", ok, 404, "plugin com.empty not on this machine"},
      {"a path under the Waves folder", "GET", "/plugin/com.waves.like", ok, 403, "Waves-managed plugin"},
      {"a header value with a line break", "GET", "/plugin/a%0D%0Ab", ok, 500,
       "build response: invalid X-Bundle-Id header value"},
      {"two segments", "GET", "/plugin/a/b", ok, 404, ""},
      {"no segment", "GET", "/plugin/", ok, 404, ""},
      {"another path", "GET", "/other", ok, 404, ""},
      {"not UTF-8", "GET", "/plugin/%FF", ok, 400, "Invalid URL"},
      {"POST on health", "POST", "/health", "Content-Length: 0\r\n", 405, ""},
      {"HEAD on a plug-in", "HEAD", "/plugin/com.vendor.foo", ok, 405, ""},
  };
  for (const auto& c : cases) {
    auto reply = get(c.target, c.headers, c.method);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.body, c.body) << c.what;
    if (!c.body.empty()) {
      EXPECT_EQ(reply.headers["content-type"], "text/plain; charset=utf-8") << c.what;
    }
    EXPECT_EQ(reply.headers.count("x-bundle-id"), 0u) << c.what;
  }
  // Only the refused header value built an archive (its removal stays scheduled).
  EXPECT_EQ(served_archives(dir_ / "tmp").size(), 1u);
}

TEST_F(TransferServer, AnEncodedSlashIsPartOfTheIdentifierAndTheLengthIsTheArchives) {
  start();
  auto reply = get("/plugin/a%2Fb");
  ASSERT_EQ(reply.status, 200) << reply.head;
  EXPECT_EQ(reply.headers["x-bundle-id"], "a/b");
  EXPECT_EQ(reply.headers["content-type"], "application/gzip");
  EXPECT_EQ(reply.headers["content-length"], std::to_string(reply.body.size()));
  auto archives = served_archives(dir_ / "tmp");
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(test::read_file(archives[0]), reply.body);
  EXPECT_EQ(reply.body.substr(0, 2), "\x1f\x8b");
}

TEST_F(TransferServer, ConcurrentDownloadsAndASlowOneOutlivingItsArchivesName) {
  big_bundle(24 << 20);
  start(1s);
  HttpReply slow, quick;
  std::atomic<bool> slow_started{false};
  auto a = peer_.spawn([&] {
    slow = http(test::kHereAddress, 17847, "GET", "/plugin/com.vendor.foo", "X-Profile-Id: p-1\r\n", [&] {
      slow_started = true;
      std::this_thread::sleep_for(2500ms);  // past the removal delay
    });
  });
  auto b = peer_.spawn([&] { quick = http(test::kHereAddress, 17847, "GET", "/plugin/com.vendor.foo", "X-Profile-Id: p-1\r\n"); });
  b.join();
  a.join();
  ASSERT_EQ(slow.status, 200);
  ASSERT_EQ(quick.status, 200);
  EXPECT_EQ(slow.headers["content-length"], std::to_string(slow.body.size()));
  EXPECT_EQ(quick.headers["content-length"], std::to_string(quick.body.size()));
  // Two archives of the same bytes (the same tree), both gone by now.
  EXPECT_EQ(slow.body.size(), quick.body.size());
  EXPECT_GT(slow.body.size(), std::size_t{24} << 20);
  EXPECT_TRUE(served_archives(dir_ / "tmp").empty());
}

TEST_F(TransferServer, AStopLetsTheDownloadFinishAndRefusesNewConnections) {
  big_bundle(24 << 20);
  start();
  testing::internal::CaptureStderr();
  HttpReply during, after;
  auto a = peer_.spawn([&] {
    during = http(test::kHereAddress, 17847, "GET", "/plugin/com.vendor.foo", "X-Profile-Id: p-1\r\n", [&] {
      handle_->shutdown();
      after = http(test::kHereAddress, 17847, "GET", "/health");
    });
  });
  a.join();
  handle_.reset();
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(during.status, 200);
  EXPECT_EQ(during.headers["content-length"], std::to_string(during.body.size()));
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.error, "Connection refused");
  EXPECT_NE(log.find("[transfer-server] shutdown signal received\n"), std::string::npos) << log;
}

TEST_F(TransferServer, AHeldPortIsTheStartsError) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(17847);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  auto started = lan::transfer_server::start(app_, "p-1");
  ::close(fd);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "bind 0.0.0.0:17847: Address already in use");
}

}  // namespace
