// Image downloads and cloud requests go out with one HTTP setup: the same proxy, whichever
// letter case names it, played here by a loopback server that logs what it receives.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>
#include <vector>

#include "api/client.h"
#include "library/images.h"
#include "support/test_support.h"

namespace {

class LoggingProxy {
 public:
  LoggingProxy() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      targets_.push_back(req.target);
      res.set_content("through the proxy", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LoggingProxy() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> targets() {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> targets_;
};

TEST(OneHttpSetup, ImagesAndCloudRequestsTakeTheProxyInEitherLetterCase) {
  // The addresses behind the proxy are loopback ports where nothing listens: a request that
  // went around the proxy fails instead of reaching anything.
  const std::string image = "http://127.0.0.2:9/a.png";
  const std::string cloud = "http://127.0.0.3:9/version";
  for (const char* variable : {"HTTP_PROXY", "http_proxy"}) {
    LoggingProxy proxy;
    test::ScopedEnv upper("HTTP_PROXY", std::nullopt), lower("http_proxy", std::nullopt);
    test::ScopedEnv all_upper("ALL_PROXY", std::nullopt), all_lower("all_proxy", std::nullopt);
    test::ScopedEnv none_upper("NO_PROXY", std::nullopt), none_lower("no_proxy", std::nullopt);
    test::ScopedEnv chosen(variable, proxy.url());
    test::TempDir dir;

    ASSERT_TRUE(images::download_to(image, dir / "a.png").ok()) << variable;
    EXPECT_EQ(test::read_file(dir / "a.png"), "through the proxy") << variable;
    auto reply = api::client().send(api::Method::Get, cloud, std::nullopt, std::nullopt);
    ASSERT_TRUE(reply.ok()) << variable << ": " << reply.error();
    EXPECT_EQ(reply->body, "through the proxy") << variable;
    EXPECT_EQ(proxy.targets(), (std::vector<std::string>{image, cloud})) << variable;
  }
}

}  // namespace
