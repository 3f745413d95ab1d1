/*
 * Drives the transfer server end to end over real sockets: it runs inside the test process while
 * most clients connect from a peer network namespace, and so from another address. A test shapes
 * the bundle on disk, calls the fixture's start and sends requests, then judges the server by its
 * replies, the archive files in the temp folder, the lines it writes to stderr and the sockets it
 * still holds. Port 17847 is fixed, so one server at a time can own it, and TearDown shuts down
 * whatever a test left running.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "app/runtime.h"
#include "core/plugin_paths.h"
#include "http_client.h"
#include "lan/transfer_server.h"
#include "netns.h"
#include "support/command_harness.h"
#include "support/raw_http.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::http;
using test::HttpReply;

// A folder that can't be opened yields an end iterator through the error code, so the result is
// then an empty list. Searching backwards from position 0 can match only at the start of the name,
// which makes it a prefix test.
std::vector<fs::path> served_archives(const fs::path& tmp) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tmp, ec))
    if (e.path().filename().string().rfind("varnoth-server-", 0) == 0) out.push_back(e.path());
  return out;
}

// The bytes the served archives take in the folder, those being written included.
std::uintmax_t served_bytes(const fs::path& tmp) {
  std::uintmax_t total = 0;
  for (const auto& p : served_archives(tmp)) {
    // An archive may be removed between the listing and this call. The error overload then reports
    // failure instead of throwing, and the file is left out, since the returned value would wrap
    // the sum.
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    if (!ec) total += size;
  }
  return total;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The connections to the transfer port that a socket of this process still holds (in this
// namespace; a socket the server has closed belongs to no process any more).
std::size_t held_connections() {
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  std::size_t n = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // The table prints ports in hexadecimal: 0x45B7 is 17847. Matching the local column picks the
    // server's ends of the connections; a client's end has this port in the remote column. The
    // size check keeps the subtraction from wrapping on a short or missing field.
    const bool on_port = local.size() > 5 && local.substr(local.size() - 5) == ":45B7";  // 17847
    if (on_port && state != "0A" && inode != "0") ++n;  // 0A: listening
  }
  return n;
}

// True once the server has closed the connection (nothing is read from it).
bool closed(int fd) {
  char byte;
  // Peeking leaves the byte queued and the call never waits, so polling doesn't disturb the
  // connection. Zero means the other side ended it, and an error such as a reset counts as closed
  // too; unread bytes, or none yet, count as open.
  ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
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
    // Each identifier serves a case: "a/b" needs an encoded slash in the URL, the one with a line
    // break can't become a header value, "com.waves.like" has an ordinary path first and a Waves
    // one second, and "com.empty" is recorded without paths.
    record({{"com.vendor.foo", {{"VST3", bundle_}}},
            {"a/b", {{"VST3", bundle_}}},
            {"a\r\nb", {{"VST3", bundle_}}},
            {"com.waves.like", {{"VST3", bundle_}, {"Extra", (dir_ / "root/Applications/Waves/x").string()}}},
            {"com.empty", {}}});
  }
  void TearDown() override {
    // The handle is empty when start failed, was never called or the test has reset it.
    if (handle_ && handle_->shutdown) handle_->shutdown();
  }

  void record(core::plugin_paths::PathLists lists) {
    ASSERT_TRUE(core::plugin_paths::save(app_, {std::move(lists), {}}).ok());
  }
  // The server is started for profile "p-1", the value that get sends by default. A failed
  // assertion here returns from this helper only, so the test body goes on with an empty handle_.
  void start(lan::transfer_server::Options options = {}) {
    auto started = lan::transfer_server::start(app_, "p-1", options);
    ASSERT_TRUE(started.ok()) << started.error();
    handle_ = std::move(*started);
  }
  // The request is made in the peer namespace, and the reply is filled in there by reference
  // before it is returned.
  HttpReply get(const std::string& target, const std::string& headers = "X-Profile-Id: p-1\r\n",
                const std::string& method = "GET", const std::function<void()>& after_head = {}) {
    HttpReply reply;
    peer_.run([&] { reply = http(test::kHereAddress, 17847, method, target, headers, after_head); });
    return reply;
  }
  // A bundle of incompressible bytes, big enough that its answer outlasts the socket buffers.
  void big_bundle(std::size_t bytes) {
    // The fixed seed gives the same bytes on every run, and since gzip can't shrink them, the
    // archive is about as large as the content.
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
  core::AppState state_;
  // Declared after the four objects it is built from, and so destroyed before them; handle_,
  // declared last, goes first of all.
  core::App app_{platform_, sink_, runtime_, state_};
  std::string bundle_;
  std::optional<lan::ServerHandle> handle_;
};

// The table pins which check wins when several could refuse. "com.WavesAudio.Anything" is not
// recorded, yet gets 403 rather than 404, so the identifier is judged before the lookup. An
// unrouted path gives 404 with an empty body, an unknown plug-in 404 with a text.
TEST_F(TransferServer, RefusalsComeInTheirOrderWithTheirTexts) {
  start();
  struct Case {
    const char* what;
    std::string method, target, headers;
    int status;
    std::string body;
  };
  const std::string ok = "X-Profile-Id: p-1\r\n";
  // "a%0D%0Ab" decodes to the recorded identifier with the line break, so it passes the lookup and
  // fails only when the response header is built. "/plugin/a/b" is no route although "a/b" is
  // recorded, because a bare slash separates segments.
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

// The path is split into segments before %2F is decoded, so "a/b" arrives as one identifier.
TEST_F(TransferServer, AnEncodedSlashIsPartOfTheIdentifierAndTheLengthIsTheArchives) {
  start();
  auto reply = get("/plugin/a%2Fb");
  ASSERT_EQ(reply.status, 200) << reply.head;
  EXPECT_EQ(reply.headers["x-bundle-id"], "a/b");
  EXPECT_EQ(reply.headers["content-type"], "application/gzip");
  EXPECT_EQ(reply.headers["content-length"], std::to_string(reply.body.size()));
  auto archives = served_archives(dir_ / "tmp");
  // The archive is still in the folder after the download has ended, which lets its bytes be
  // compared with the body.
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(test::read_file(archives[0]), reply.body);
  EXPECT_EQ(reply.body.substr(0, 2), "\x1f\x8b");
}

// The slow client pauses for 2.5 s against a lifetime of 1 s, and 24 MiB is too much for the
// socket buffers, so the server is still sending when the archive's name disappears. The body must
// be complete all the same.
TEST_F(TransferServer, ConcurrentDownloadsShareOneArchiveAndASlowOneOutlivesItsName) {
  big_bundle(24 << 20);
  start({.archive_lifetime = 1s});
  testing::internal::CaptureStderr();
  HttpReply slow, quick;
  auto a = peer_.spawn([&] {
    slow = http(test::kHereAddress, 17847, "GET", "/plugin/com.vendor.foo", "X-Profile-Id: p-1\r\n",
                [&] { std::this_thread::sleep_for(2500ms); });  // past the archive's lifetime
  });
  auto b = peer_.spawn([&] { quick = http(test::kHereAddress, 17847, "GET", "/plugin/com.vendor.foo", "X-Profile-Id: p-1\r\n"); });
  b.join();
  a.join();
  ASSERT_EQ(slow.status, 200);
  ASSERT_EQ(quick.status, 200);
  EXPECT_EQ(slow.headers["content-length"], std::to_string(slow.body.size()));
  EXPECT_GT(slow.body.size(), std::size_t{24} << 20);
  EXPECT_EQ(slow.body, quick.body);
  // One build for both; its archive is gone by now, and the next download builds anew.
  EXPECT_TRUE(served_archives(dir_ / "tmp").empty());
  // Equality with a freshly built archive also requires that packing an unchanged bundle twice
  // gives identical bytes.
  EXPECT_EQ(get("/plugin/com.vendor.foo").body, quick.body);
  EXPECT_EQ(count_of(testing::internal::GetCapturedStderr(), "[transfer-server] packed com.vendor.foo"), 2u);
}

TEST_F(TransferServer, AnArchiveIsReusedWhileItsBundleIsUnchanged) {
  big_bundle(4 << 20);
  start();
  testing::internal::CaptureStderr();
  // Sized before the threads start, because each one keeps a reference to its element and a
  // reallocation would leave it dangling.
  std::vector<HttpReply> first(8);
  std::vector<std::thread> clients;
  for (auto& reply : first)
    clients.push_back(peer_.spawn([&reply] { reply = http(test::kHereAddress, 17847, "GET", "/plugin/com.vendor.foo", "X-Profile-Id: p-1\r\n"); }));
  for (auto& c : clients) c.join();
  for (const auto& reply : first) {
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, first[0].body);
  }
  EXPECT_EQ(get("/plugin/com.vendor.foo").body, first[0].body);
  // The changes add up, so each reply is compared with the one before it, not with the first. The
  // content is rewritten before the mode change, which leaves that file read-only.
  struct Change {
    const char* what;
    std::function<void()> make;
  } changes[] = {
      {"a file's content", [&] { test::write_file(fs::path(bundle_) / "Contents/Info.plist", "plist 2"); }},
      {"a file's mode", [&] { fs::permissions(fs::path(bundle_) / "Contents/Info.plist", fs::perms::owner_read); }},
      {"a new file", [&] { test::write_file(fs::path(bundle_) / "Contents/Resources/new.txt", "new"); }},
      {"the recorded paths", [&] {
         record({{"com.vendor.foo", {{"VST3", bundle_}, {"Extra", (dir_ / "root/Library/Vendor/x.bin").string()}}}});
         test::write_file(dir_ / "root/Library/Vendor/x.bin", "extra");
       }},
  };
  std::string previous = first[0].body;
  for (const auto& change : changes) {
    change.make();
    auto reply = get("/plugin/com.vendor.foo");
    ASSERT_EQ(reply.status, 200) << change.what;
    EXPECT_NE(reply.body, previous) << change.what;
    previous = reply.body;
  }
  std::string log = testing::internal::GetCapturedStderr();
  // One build covers the eight parallel clients and the repeated request, and each of the four
  // changes adds one: five in all. More would mean lost reuse, fewer a stale archive.
  EXPECT_EQ(count_of(log, "[transfer-server] packed com.vendor.foo"), 1u + std::size(changes)) << log;
}

TEST_F(TransferServer, BuildsWhoseClientsHaveGoneStopAndTheDiskStaysBounded) {
  big_bundle(16 << 20);
  start();
  const auto tmp = dir_ / "tmp";
  const std::string head = "GET /plugin/com.vendor.foo HTTP/1.1\r\nHost: x\r\nX-Profile-Id: p-1\r\n\r\n";
  // One request that hangs up right after its head: once the server has let it go, its
  // build, if it began, has stopped and taken its partial archive with it.
  peer_.run([&] { test::RawConnection(17847, test::kHereAddress).send(head); });
  EXPECT_TRUE(test::eventually([] { return held_connections() == 0; }, 60s));
  EXPECT_TRUE(test::eventually([&] { return served_archives(tmp).empty(); }, 60s))
      << ::testing::PrintToString(served_archives(tmp));

  std::atomic<bool> flooding = true;
  std::atomic<std::uintmax_t> peak = 0;
  std::thread sampler([&] {
    while (flooding) {
      // Only this thread writes the peak, so a separate load and store lose nothing; the atomic is
      // for the test thread's later read.
      peak = std::max<std::uintmax_t>(peak, served_bytes(tmp));
      std::this_thread::sleep_for(5ms);
    }
  });
  // 300 requests that close right after their head, a few at a time. While some are always
  // waiting a build may finish; its archive then stays for reuse, and nothing else does.
  peer_.run([&] {
    for (int i = 0; i < 300; i += 4) {
      // The batch is destroyed at the end of each pass, so its four connections are dropped before
      // the next four open: 75 passes make 300 requests.
      std::vector<std::unique_ptr<test::RawConnection>> batch;
      for (int j = 0; j < 4; ++j) {
        batch.push_back(std::make_unique<test::RawConnection>(17847, test::kHereAddress));
        batch.back()->send(head);
      }
    }
  });
  EXPECT_TRUE(test::eventually([] { return held_connections() == 0; }, 60s)) << held_connections() << " held";
  EXPECT_TRUE(test::eventually([&] { return served_archives(tmp).size() <= 1; }, 60s))
      << ::testing::PrintToString(served_archives(tmp));
  // The sampler is stopped and joined before the first ASSERT below, since returning with a
  // joinable thread would end the process.
  flooding = false;
  sampler.join();

  // The hung-up clients' places are free again: an ordinary download from their address.
  auto reply = get("/plugin/com.vendor.foo");
  ASSERT_EQ(reply.status, 200) << reply.error;
  // An archive is about 16 MiB, so the limit is near 48 MiB, while 300 separate archives would
  // need about 4.7 GiB.
  EXPECT_LE(peak.load(), 3 * reply.body.size()) << "one archive is " << reply.body.size() << " bytes";
  EXPECT_TRUE(test::eventually([&] { return served_archives(tmp).size() == 1; }, 60s))
      << ::testing::PrintToString(served_archives(tmp));
}

TEST_F(TransferServer, SlowClientsAreBoundedPerAddressAndCutAtTheirHeadDeadline) {
  start({.head_time = 3s});
  // From the peer: 200 connections, every other one dripping its head a line every 200 ms.
  std::vector<std::unique_ptr<test::RawConnection>> slow;
  peer_.run([&] {
    for (int i = 0; i < 200; ++i) slow.push_back(std::make_unique<test::RawConnection>(17847, test::kHereAddress));
  });
  std::atomic<bool> dripping = true;
  std::thread drip([&] {
    // Round 0 sends the request line and later rounds one header each, but never the blank line
    // that would end the head. Steady traffic must therefore not extend the deadline.
    for (int round = 0; dripping; ++round) {
      for (std::size_t i = 1; i < slow.size(); i += 2)
        slow[i]->send(round == 0 ? "GET /health HTTP/1.1\r\n" : "X-Drip-" + std::to_string(round) + ": 1\r\n");
      std::this_thread::sleep_for(200ms);
    }
  });
  auto held = [&] {
    std::size_t n = 0;
    for (auto& c : slow) n += closed(c->fd()) ? 0 : 1;
    return n;
  };
  // Waits at most 40 times 50 ms, 2 s in all, to stay under the 3 s deadline: the count must show
  // the limit per address, not connections already cut for time.
  for (int i = 0; i < 40 && held() > 16; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(held(), 16u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_FALSE(closed(slow[i]->fd())) << "the first 16 are held, not " << i;

  // Another address is served at once meanwhile: its health and a download.
  auto asked = std::chrono::steady_clock::now();
  // Called directly rather than through peer_, so it comes from an address that holds none of the
  // 16 places.
  auto health = http(test::kHereAddress, 17847, "GET", "/health");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_EQ(health.status, 200);
  auto download = http(test::kHereAddress, 17847, "GET", "/plugin/com.vendor.foo", "X-Profile-Id: p-1\r\n");
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.headers["content-length"], std::to_string(download.body.size()));

  // The held ones, dripping or silent, are closed at their deadline.
  for (int i = 0; i < 100 && held() > 0; ++i) std::this_thread::sleep_for(50ms);
  // Dripping goes on until the wait is over, so those connections are cut while still sending. The
  // thread must be joined before the vector it reads is destroyed.
  dripping = false;
  drip.join();
  EXPECT_EQ(held(), 0u);
  // Their places are free again.
  HttpReply after;
  peer_.run([&] { after = http(test::kHereAddress, 17847, "GET", "/health"); });
  EXPECT_EQ(after.status, 200);
}

// The shutdown comes from inside the download, once the reply's head has arrived, with 24 MiB
// keeping the transfer under way.
TEST_F(TransferServer, AStopLetsTheDownloadFinishAndRefusesNewConnections) {
  big_bundle(24 << 20);
  start();
  testing::internal::CaptureStderr();
  HttpReply during, after;
  auto a = peer_.spawn([&] {
    during = http(test::kHereAddress, 17847, "GET", "/plugin/com.vendor.foo", "X-Profile-Id: p-1\r\n", [&] {
      handle_->shutdown();
      // Tried as soon as shutdown returns, so the port must already be closed by then, not merely
      // once the running download ends.
      after = http(test::kHereAddress, 17847, "GET", "/health");
    });
  });
  a.join();
  handle_.reset();
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(during.status, 200);
  EXPECT_EQ(during.headers["content-length"], std::to_string(during.body.size()));
  // Status 0 is what the reply holds when no response came at all.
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
  // Listening matters: with SO_REUSEADDR on both sockets, Linux lets two of them bind one port as
  // long as neither listens.
  ASSERT_EQ(::listen(fd, 1), 0);
  auto started = lan::transfer_server::start(app_, "p-1");
  ::close(fd);
  // The blocking socket is closed before this check, so an early return doesn't leak it or keep
  // the port from later tests.
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "bind 0.0.0.0:17847: Address already in use");
}

}  // namespace
