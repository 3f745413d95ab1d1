// What a broken service's replies may cost the library rebuild: whatever they hold, at once on
// every machine of the account, the process's peak stays within 512 MiB above where it was,
// and the rebuild fails with a clear error.

#include <malloc.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "api/client.h"
#include "api/reply_budget.h"
#include "api/scripted_server.h"
#include "library/fixture.h"
#include "library/rebuild.h"

namespace {

// The peak resident memory of this process so far, in MiB.
long peak_rss_mib() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// A body of `total` bytes (0: without end, sent in chunks): `head`, then `element` and ","
// again and again, then `last` and "]".
void stream(httplib::Response& res, std::string head, std::string element, std::size_t total) {
  auto chunk = std::make_shared<std::string>();
  while (chunk->size() < (1u << 20)) *chunk += element + ",";
  auto next = [head, chunk](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    if (offset == 0) return sink.write(head.data(), head.size());
    return sink.write(chunk->data(), std::min(length, chunk->size()));
  };
  if (total == 0) {
    res.set_chunked_content_provider("application/json", [next](std::size_t offset, httplib::DataSink& sink) {
      return next(offset, std::size_t{1} << 20, sink);
    });
    return;
  }
  const std::string tail = element + "]";
  res.set_content_provider(total, "application/json",
                           [next, tail, total](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             if (offset > 0 && offset + tail.size() + (1u << 20) >= total) {
                               // The last piece: the padding needed, then the closing element.
                               std::string last(total - offset - tail.size(), ' ');
                               last += tail;
                               return sink.write(last.data(), last.size());
                             }
                             return next(offset, length, sink);
                           });
}

std::string machines(int count) {
  std::string out = "[";
  for (int id = 1; id <= count; ++id)
    out += fmt::format(R"({}{{"id":{},"name":"m{}","model":"x","createdAt":"2026-01-01","pluginsCount":0}})",
                       id > 1 ? "," : "", id, id);
  return out + "]";
}

TEST(ReplyMemory, BrokenRepliesOnEveryMachineStayWithinTheBoundAndFailClearly) {
  constexpr std::size_t MiB = std::size_t{1} << 20;
  // The smallest record a plug-in list may hold: its array form.
  const std::string smallest = R"([1,1,"a",null,null,null,null,"fx",null,null,null])";
  struct Shape {
    const char* title;
    std::function<void(httplib::Response&)> machines;
    std::function<void(httplib::Response&)> plugins;
  };
  auto sixteen = [](httplib::Response& res) { res.set_content(machines(16), "application/json"); };
  const std::vector<Shape> shapes = {
      {"16 machines, plug-in lists of 60 MiB of [0,0,...]", sixteen,
       [](httplib::Response& res) { stream(res, "[", "0", 60 * MiB); }},
      {"16 machines, endless plug-in lists", sixteen, [](httplib::Response& res) { stream(res, "[", "0", 0); }},
      {"16 machines, 60 MiB of the smallest valid plug-in records", sixteen,
       [&](httplib::Response& res) { stream(res, "[", smallest, 60 * MiB); }},
      {"16 machines, 8 MiB each of the smallest valid plug-in records", sixteen,
       [&](httplib::Response& res) { stream(res, "[", smallest, 8 * MiB); }},
      {"16 machines, plug-in lists of 4 MiB of [0,0,...]", sixteen,
       [](httplib::Response& res) { stream(res, "[", "0", 4 * MiB); }},
      {"16 machines, plug-in lists of 4 MiB of [[0,0,...]]", sixteen,
       [](httplib::Response& res) { stream(res, "[[", "0", 4 * MiB); }},
      {"/machines of 127 MiB of [{},{},...]", [](httplib::Response& res) { stream(res, "[", "{}", 127 * MiB); }, {}},
      {"/machines of 127 MiB of [0,0,...]", [](httplib::Response& res) { stream(res, "[", "0", 127 * MiB); }, {}},
      {"/machines without end", [](httplib::Response& res) { stream(res, "[", "0", 0); }, {}},
  };
  // As the application's start-up does: a buffer of a megabyte or more gets pages of its own,
  // which go back to the system when it is let go.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  const long idle = peak_rss_mib();
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.title);
    test::ScriptedServer server;
    ::setenv("Varnoth_API_BASE_URL", server.url().c_str(), 1);
    server.on("GET", "/machines", [&](const httplib::Request&, httplib::Response& res) { shape.machines(res); });
    server.reply("GET", "/favorites", 200, R"({"names":[]})");
    server.on("GET", "/plugins", [&](const httplib::Request&, httplib::Response& res) {
      if (shape.plugins) shape.plugins(res);
    });
    test::AppFixture fixture;
    auto rebuilt = library::build_cache_via_api("tok", nullptr, fixture.app);
    ASSERT_FALSE(rebuilt.ok());
    const std::string& error = rebuilt.error();
    EXPECT_TRUE(error == api::kDecodeError || error.rfind("request or response body error (", 0) == 0) << error;
    // The fetches still under way when the rebuild failed end by themselves and give their
    // shares back.
    for (int i = 0; i < 300 && api::reply_bytes_held() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(api::reply_bytes_held(), 0u) << "every share is given back";
    ::unsetenv("Varnoth_API_BASE_URL");
  }
  EXPECT_LT(peak_rss_mib() - idle, 512);
}

}  // namespace
