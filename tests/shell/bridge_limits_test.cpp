// The automation bridge of the real executable under hostile local load: bodies it must not
// read or inflate, heads it must not wait for, event streams that must not hold up commands,
// and bytes that are not UTF-8.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <httplib.h>
#include <sys/socket.h>

#include "core/json.h"
#include "shell/bridge_process.h"
#include "support/raw_http.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;

// Each test gets a fresh bridge process and talks to it mostly over raw sockets, so that a head or
// body can be malformed, oversized or left unfinished, which an HTTP client would not send. The
// tests check the answer on such a connection and then that an ordinary command still works, or
// that one works meanwhile. home_ is declared before bridge_ because the process is started with
// it and must be gone before the folder object is destroyed.
class BridgeUnderLoad : public testing::Test {
 protected:
  // Each header passed in must end with its own CRLF, since only the empty line that closes the
  // head is added here. Host is already present, so a case that passes another one sends two.
  std::string head(const std::string& request_line, const std::string& headers) const {
    return request_line + "\r\nHost: 127.0.0.1:" + std::to_string(bridge_.port()) + "\r\n" + headers + "\r\n";
  }

  test::TempDir home_;
  test::Bridge bridge_{home_, "http://127.0.0.1:9"};
};

TEST_F(BridgeUnderLoad, RefusesFromTheHeadAloneWithoutReadingOrInflatingTheBody) {
  ASSERT_NE(bridge_.port(), 0) << bridge_.first_line();
  ASSERT_EQ(bridge_.invoke("load_settings").rfind("{\"ok\":", 0), 0u);
  // Taken after one successful command, so that memory needed for starting up and for a first
  // invocation is not counted as growth. A peak does not fall again, so even a buffer freed before
  // the second reading would show.
  const long before = test::peak_memory_kib(bridge_.pid());
  ASSERT_GT(before, 0);

  const std::string bomb = test::gzip_bomb(1024);  // 1 MB that inflates to 1 GiB
  const std::string token = "X-Bridge-Token: account-token\r\n";
  const std::string gzip = "Content-Encoding: gzip\r\nContent-Type: application/json\r\n";
  const std::string length = "Content-Length: " + std::to_string(bomb.size()) + "\r\n";
  struct Case {
    const char* what;
    std::string head;
    std::size_t body_bytes;  // sent after the head, as long as the bridge takes them
    int status;
    bool chunked = false;  // the body in chunks of 1 MiB, its length never declared
  } cases[] = {
      {"100 MB body without the token", head("POST /invoke/load_settings HTTP/1.1", "Content-Length: 100000000\r\n"),
       100'000'000, 401},
      {"100 MB body with a wrong token",
       head("POST /invoke/load_settings HTTP/1.1", "X-Bridge-Token: nope\r\nContent-Length: 100000000\r\n"), 100'000'000,
       401},
      {"gzip bomb without the token", head("POST /invoke/load_settings HTTP/1.1", gzip + length), bomb.size(), 401},
      {"gzip bomb from another origin",
       head("POST /invoke/load_settings HTTP/1.1", token + gzip + length + "Origin: http://evil.example\r\n"),
       bomb.size(), 403},
      {"gzip bomb with the token", head("POST /invoke/load_settings HTTP/1.1", token + gzip + length), bomb.size(), 415},
      {"100 MB body with the token", head("POST /invoke/load_settings HTTP/1.1", token + "Content-Length: 100000000\r\n"),
       100'000'000, 413},
      {"100 MB chunked body with the token",
       head("POST /invoke/load_settings HTTP/1.1", token + "Transfer-Encoding: chunked\r\n"), 100'000'000, 413, true},
      {"two Host headers", head("POST /invoke/load_settings HTTP/1.1", token + "Host: 127.0.0.1:1\r\nContent-Length: 2\r\n"),
       2, 400},
      {"its own Origin, then a foreign one",
       head("POST /invoke/load_settings HTTP/1.1", token + "Origin: http://127.0.0.1:" + std::to_string(bridge_.port()) +
                                                      "\r\nOrigin: http://evil.example\r\nContent-Length: 2\r\n"),
       2, 400},
  };
  for (const auto& c : cases) {
    test::RawConnection connection(bridge_.port());
    ASSERT_TRUE(connection.send(c.head)) << c.what;
    // The body is sent from a second thread because the bridge may answer and stop reading long
    // before the end. On a single thread, send could block on a full socket before the answer was
    // read.
    std::thread body([&connection, &c, &bomb] {
      // The size alone selects the gzip data. The other cases send '[' bytes, so a body of 2 bytes
      // is "[[".
      if (c.body_bytes == bomb.size()) {
        connection.send(bomb);
        return;
      }
      const std::string block(1 << 20, '[');
      // The chunk size is hexadecimal: 100000 is 1,048,576, exactly the length of block. No
      // closing chunk of size 0 is ever sent, so the bridge cannot learn the total by waiting for
      // the end.
      const std::string framed = "100000\r\n" + block + "\r\n";
      // For 100,000,000 bytes this takes 96 rounds: 95 full blocks make 99,614,720, and without
      // chunks the last round sends the remaining 385,280. Chunked rounds send whole frames, as a
      // shortened one would break the framing.
      for (std::size_t sent = 0; sent < c.body_bytes; sent += block.size())
        if (!connection.send(c.chunked ? std::string_view(framed)
                                       : std::string_view(block).substr(0, std::min(block.size(), c.body_bytes - sent))))
          return;
    });
    std::string answer = connection.read_answer(20s);
    ::shutdown(connection.fd(), SHUT_RDWR);
    // The shutdown comes first because the sender may still be blocked on a bridge that no longer
    // reads; it makes that send fail, so the join can return.
    body.join();
    EXPECT_EQ(test::RawConnection::status_of(answer), c.status) << c.what << "\n" << answer;
    // With exceptions switched off, a body that is not JSON gives a discarded value, which fails
    // the check below with the answer printed instead of ending the test.
    auto error = core::Json::parse(test::RawConnection::body_of(answer), nullptr, false);
    EXPECT_TRUE(error.is_object() && error.contains("error")) << c.what << "\n" << answer;
  }
  const long after = test::peak_memory_kib(bridge_.pid());
  // The limit of 40 MiB covers all the cases together, so holding even one 100 MB body or the
  // inflated 1 GiB would exceed it.
  EXPECT_LT(after - before, 40 * 1024) << "peak memory grew from " << before << " KiB to " << after << " KiB";
  EXPECT_EQ(bridge_.invoke("load_settings").rfind("{\"ok\":", 0), 0u);

  // A small body in chunks is still an invocation.
  test::RawConnection chunked(bridge_.port());
  ASSERT_TRUE(chunked.send(head("POST /invoke/load_settings HTTP/1.1", token + "Transfer-Encoding: chunked\r\n") +
                           "2\r\n{}\r\n0\r\n\r\n"));
  std::string answer = chunked.read_answer();
  EXPECT_EQ(test::RawConnection::body_of(answer).rfind("{\"ok\":", 0), 0u) << answer;
}

TEST_F(BridgeUnderLoad, BodiesThatAreNotUtf8GetAnErrorQuotingTheBytesEscaped) {
  ASSERT_NE(bridge_.port(), 0) << bridge_.first_line();
  const std::string token = "X-Bridge-Token: account-token\r\n";
  // The bytes sit in a string value, in place of the whole document, and in an object key.
  for (const std::string& body : {std::string("{\"settings\":\"\xFF\xFE\"}"), std::string("\xC0\xAF"),
                                  std::string("{\"a\":1,\"\xED\xA0\x80\":2}")}) {
    test::RawConnection connection(bridge_.port());
    ASSERT_TRUE(connection.send(head("POST /invoke/save_settings HTTP/1.1",
                                     token + "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                                body));
    std::string answer = connection.read_answer();
    const int status = test::RawConnection::status_of(answer);
    // Either status will do: a body that cannot be parsed is answered with 400, while a command's
    // own error arrives with 200.
    EXPECT_TRUE(status == 400 || status == 200) << answer;
    auto reply = core::Json::parse(test::RawConnection::body_of(answer), nullptr, false);
    ASSERT_TRUE(reply.is_object() && reply.contains("error") && reply["error"].is_string()) << answer;
    // The reply has been decoded already, so this looks for a literal backslash and x in the
    // message: the bytes are spelled out as text.
    EXPECT_NE(reply["error"].get<std::string>().find("\\x"), std::string::npos) << answer;
  }
}

TEST_F(BridgeUnderLoad, SlowHeadsAndOpenEventStreamsNeverStarveACommand) {
  ASSERT_NE(bridge_.port(), 0) << bridge_.first_line();
  constexpr int kClients = 75;
  std::vector<std::unique_ptr<test::RawConnection>> streams, drippers;
  for (int i = 0; i < kClients; ++i) {
    streams.push_back(std::make_unique<test::RawConnection>(bridge_.port()));
    ASSERT_TRUE(streams.back()->send(head("GET /events?token=account-token HTTP/1.1", "")));
  }
  // Waiting for the greeting on each stream makes sure that all 75 are open at once before the
  // slow heads are added.
  for (auto& stream : streams) EXPECT_NE(stream->read_until(": connected", 5s).find(": connected"), std::string::npos);

  // Each dripper sends its head a line every 2 s and would never finish it.
  std::atomic<bool> stop = false;
  for (int i = 0; i < kClients; ++i) {
    drippers.push_back(std::make_unique<test::RawConnection>(bridge_.port()));
    drippers.back()->send("POST /invoke/load_settings HTTP/1.1\r\n");
  }
  std::thread drip([&] {
    for (int round = 0; !stop; ++round) {
      for (auto& d : drippers) d->send("X-Drip-" + std::to_string(round) + ": 1\r\n");
      // The pause of 2 s is cut into 20 steps of 100 ms so that the thread notices stop quickly.
      for (int i = 0; i < 20 && !stop; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(2500ms);

  httplib::Client client("127.0.0.1", bridge_.port());
  // The short timeouts are the actual check: a command queued behind the open streams or
  // unfinished heads would give no result here.
  client.set_connection_timeout(2);
  client.set_read_timeout(2);
  client.set_write_timeout(2);
  auto res = client.Post("/invoke/load_settings", {{"X-Bridge-Token", "account-token"}}, "{}", "application/json");
  ASSERT_TRUE(res) << "no answer within 2 s";
  EXPECT_EQ(res->body.rfind("{\"ok\":", 0), 0u) << res->body;

  // A head not complete within a few seconds is given up.
  int closed = 0;
  // The drip thread is still sending lines during this loop, so a limit on idle time alone would
  // not close these connections; the time for the whole head has to be limited.
  for (auto& d : drippers) closed += d->closed_within(8s) ? 1 : 0;
  stop = true;
  drip.join();
  EXPECT_EQ(closed, kClients);
}

}  // namespace
