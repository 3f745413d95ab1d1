/*
 * Checks the API client end to end over loopback sockets. Most tests script replies on a local
 * server, point the client at it through an environment variable, send a request, and then compare
 * the returned record or exact error text and the requests the server recorded. Tests that need a
 * short timeout call api::client(...).send directly and parse the reply in a second step. The
 * environment variables belong to the whole process, so these tests must not run at the same time
 * on several threads of it.
 */
#include "api/client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "api/scripted_server.h"

namespace {

using api::Method;
using namespace std::chrono_literals;

// Points the client at a base URL for the life of the object.
class BaseUrl {
 public:
  explicit BaseUrl(const std::string& value) { ::setenv("Varnoth_API_BASE_URL", value.c_str(), 1); }
  // Removes the variable instead of restoring an earlier value. After a nested BaseUrl ends, the
  // fixture's address is gone too and the client is back to its default.
  ~BaseUrl() { ::unsetenv("Varnoth_API_BASE_URL"); }
};

class ClientTest : public testing::Test {
 protected:
  // Declared before base_, whose initialiser asks the server for its address; destruction runs the
  // other way round.
  test::ScriptedServer server_;
  BaseUrl base_{server_.url()};
};

// The table covers success bodies, which must be exactly one JSON value in valid UTF-8, and error
// bodies. An error text is taken from an object's "error" string or from a one-element array; a
// doubled key, a wrong type or trailing text falls back to the status line. An empty "error"
// string still counts as a text and is returned as it is.
TEST_F(ClientTest, MapsEveryReplyToTheRecordOrItsErrorText) {
  struct Case {
    int status;
    const char* body;
    const char* expected;  // the error text, or null for success
  } cases[] = {
      {200, "{}", nullptr},
      {200, "null", nullptr},
      {201, " [1, 2] \n", nullptr},
      {200, "", "error decoding response body"},
      {204, "", "error decoding response body"},
      {200, "{} trailing", "error decoding response body"},
      {200, "{\"a\":\xff}", "error decoding response body"},
      {401, R"({"error":"Token expired","more":1})", "Token expired"},
      {401, R"(["Token expired"])", "Token expired"},
      {401, R"(["a","b"])", "HTTP 401 Unauthorized"},
      {401, "{}", "HTTP 401 Unauthorized"},
      {401, "<html><body>no</body></html>", "HTTP 401 Unauthorized"},
      {400, R"({"error":"a","error":"b"})", "HTTP 400 Bad Request"},
      {400, R"({"error":3})", "HTTP 400 Bad Request"},
      {404, R"({"error":"x"} junk)", "HTTP 404 Not Found"},
      {422, R"({"error":""})", ""},
      {500, "<h1>Internal</h1>", "HTTP 500 Internal Server Error"},
      {599, "", "HTTP 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    // The index in the table gives each case its own path, "/case/0", "/case/1" and so on, so no
    // scripted reply replaces another.
    std::string path = "/case/" + std::to_string(&c - cases);
    server_.reply("GET", path, c.status, c.body);
    auto result = api::request<core::Json>(Method::Get, path);
    if (c.expected == nullptr) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a successful result.
      EXPECT_TRUE(result.ok()) << c.status << " " << c.body << ": " << result.error();
    } else {
      ASSERT_FALSE(result.ok()) << c.status << " " << c.body;
      EXPECT_EQ(result.error(), c.expected) << c.status << " " << c.body;
    }
  }
}

TEST_F(ClientTest, ATokenRefusedWithAChallengeStillGivesTheServicesText) {
  server_.on("GET", "/profile/me", [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_header("WWW-Authenticate", R"(Bearer realm="api", error="invalid_token")");
    res.set_content(R"({"error":"Token expired"})", "application/json");
  });
  EXPECT_EQ(api::request<core::Json>(Method::Get, "/profile/me", std::string("old")).error(), "Token expired");
  // Exactly one request: the challenge header must not make the client try again with the same
  // token.
  EXPECT_EQ(server_.requests().size(), 1u);
}

// With a 2xx status, a body that has an "error" field is an ordinary record. ApiError is used as
// the expected type here to show that it can be read from an object or from an array, and that a
// missing field is a decoding error.
TEST_F(ClientTest, ReadsTheExpectedRecordByItsOwnRules) {
  server_.reply("GET", "/ok", 200, R"({"error":"not an error here","x":1})");
  server_.reply("GET", "/array", 200, R"(["from an array"])");
  server_.reply("GET", "/missing", 200, R"({"x":1})");
  EXPECT_EQ(api::request<api::ApiError>(Method::Get, "/ok")->error, "not an error here");
  EXPECT_EQ(api::request<api::ApiError>(Method::Get, "/array")->error, "from an array");
  EXPECT_EQ(api::request<api::ApiError>(Method::Get, "/missing").error(), "error decoding response body");
}

TEST_F(ClientTest, SendsTheFixedHeadersAndTheBodyByteForByte) {
  server_.reply("POST", "/auth/login", 200, "{}");
  server_.reply("POST", "/empty", 200, "{}");
  server_.reply("GET", "/profile/me", 200, "{}");
  server_.reply("PATCH", "/profile/settings", 200, "{}");
  server_.reply("DELETE", "/machines/3", 200, "{}");

  core::Json body = core::Json::object();
  // The trailing space here and the quote in the password would reveal any trimming or wrong
  // escaping on the way to the server.
  body["email"] = "A@b.example ";
  body["password"] = "p\"w";
  ASSERT_TRUE(api::request<core::Json>(Method::Post, "/auth/login", std::nullopt, body).ok());
  // No body argument at all, unlike the PATCH below, whose empty object is a body and must arrive
  // as "{}".
  ASSERT_TRUE(api::request<core::Json>(Method::Post, "/empty", std::string("tok")).ok());
  ASSERT_TRUE(api::request<core::Json>(Method::Get, "/profile/me", std::string("t-1 x")).ok());
  ASSERT_TRUE(api::request<core::Json>(Method::Patch, "/profile/settings", std::string("t"),
                                       core::Json::object()).ok());
  // An empty token is not the same as no token: the login request above passes std::nullopt and
  // must carry no Authorization header, while this one must carry one.
  ASSERT_TRUE(api::request<core::Json>(Method::Delete, "/machines/3", std::string("")).ok());

  auto requests = server_.requests();
  // The checks below address requests by index, in the order they were sent, so the count is
  // asserted first.
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("User-Agent"), "Varnoth/0.1.0 (macOS)") << r.target;
    EXPECT_EQ(r.header("Accept"), "*/*") << r.target;
    EXPECT_FALSE(r.has_header("Expect")) << r.target;
  }
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"email":"A@b.example ","password":"p\"w"})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[0].has_header("Authorization"));

  EXPECT_EQ(requests[1].body, "");
  // A POST without a body still declares a length of zero, but names no content type.
  EXPECT_EQ(requests[1].header("Content-Length"), "0");
  EXPECT_FALSE(requests[1].has_header("Content-Type"));
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok");

  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer t-1 x");
  EXPECT_FALSE(requests[2].has_header("Content-Type"));

  EXPECT_EQ(requests[3].method, "PATCH");
  EXPECT_EQ(requests[3].body, "{}");
  EXPECT_EQ(requests[3].header("Content-Type"), "application/json");

  EXPECT_EQ(requests[4].method, "DELETE");
  // An empty token is sent as it is ("Bearer "); the server trims the trailing space.
  EXPECT_EQ(requests[4].header("Authorization"), "Bearer");
}

TEST_F(ClientTest, RefusesToBuildRequestsItCannotSendSafely) {
  // Line breaks and the DEL byte (0x7f) cannot stand in a header value. The request must fail
  // while it is being built, and the error names no URL.
  EXPECT_EQ(api::request<core::Json>(Method::Get, "/x", std::string("abc\r\nX-Injected: 1")).error(), "builder error");
  EXPECT_EQ(api::request<core::Json>(Method::Get, "/x", std::string("abc\n")).error(), "builder error");
  EXPECT_EQ(api::request<core::Json>(Method::Get, "/x", std::string("a\x7f")).error(), "builder error");
  {
    // With an empty base the address would be just "/auth/login", which has no scheme or host.
    BaseUrl empty("");
    EXPECT_EQ(api::request<core::Json>(Method::Post, "/auth/login").error(), "builder error");
  }
  {
    // This address can be parsed but its scheme is not HTTP, so the error text includes the URL.
    BaseUrl ftp("ftp://127.0.0.1");
    EXPECT_EQ(api::request<core::Json>(Method::Get, "/x").error(), "builder error for url (ftp://127.0.0.1/x)");
  }
  // The token cases were aimed at this server; none of them may have reached it.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ClientTest, BaseUrlIsTakenVerbatimOrTheDefault) {
  {
    // Base and path are joined as plain text: a base ending in "/" plus "/version" gives
    // "//version", and the doubled slash is kept.
    BaseUrl slash(server_.url() + "/");
    server_.reply("GET", "//version", 200, "{}");
    EXPECT_TRUE(api::request<core::Json>(Method::Get, "/version").ok());
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].target, "//version");
  }
  // The block above has removed the variable on leaving, so the default applies here although the
  // fixture had set an address.
  EXPECT_EQ(api::base_url(), api::kDefaultBaseUrl);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(std::string(api::kDefaultBaseUrl).rfind("https://", 0), 0u);
  EXPECT_NE(std::string(api::kDefaultBaseUrl).back(), '/');
}

TEST_F(ClientTest, FollowsTenRedirectsButNotEleven) {
  // /hop/N redirects N times before it answers. From /hop/10 the tenth redirect reaches /hop/0 and
  // succeeds; from /hop/11 the tenth reaches /hop/1, which asks for an eleventh. The error names
  // the address first requested, not the last hop.
  server_.on("GET", R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content(R"({"error":"arrived"})", "application/json");
    } else {
      res.set_redirect("/hop/" + std::to_string(left - 1), 302);
    }
  });
  EXPECT_EQ(api::request<api::ApiError>(Method::Get, "/hop/10")->error, "arrived");
  EXPECT_EQ(api::request<api::ApiError>(Method::Get, "/hop/11").error(),
            "error following redirect for url (" + server_.url() + "/hop/11)");
}

TEST_F(ClientTest, KeepsTheTokenOnTheSameOriginAndNeverPassesItToAnother) {
  // A second server has another port and therefore another origin, even on the same machine.
  test::ScriptedServer other;
  other.reply("GET", "/landing", 200, "{}");
  server_.reply("GET", "/landing", 200, "{}");
  server_.on("GET", "/same", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/landing"); });
  server_.on("GET", "/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url() + "/landing");
  });
  server_.on("GET", "/by-name", [&](const httplib::Request&, httplib::Response& res) {
    // Same server and port, but under another host name, which also makes it another origin.
    res.set_redirect("http://localhost:" + std::to_string(server_.port()) + "/landing");
  });

  ASSERT_TRUE(api::request<core::Json>(Method::Get, "/same", std::string("secret")).ok());
  ASSERT_TRUE(api::request<core::Json>(Method::Get, "/away", std::string("secret")).ok());
  auto by_name = api::request<core::Json>(Method::Get, "/by-name", std::string("secret"));

  auto here = server_.requests();
  // The recorded order is /same, /landing, /away, /by-name and, if the last redirect could be
  // followed, /landing again. That makes index 1 the same-origin landing and index 4 the one
  // reached by name.
  ASSERT_GE(here.size(), 4u);
  EXPECT_EQ(here[1].target, "/landing");
  EXPECT_EQ(here[1].header("Authorization"), "Bearer secret");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].has_header("Authorization"));
  // Whether "localhost" leads to this server depends on the machine's name resolution, so these
  // checks apply only when the request succeeded.
  if (by_name.ok()) {
    ASSERT_EQ(here.size(), 5u);
    EXPECT_FALSE(here[4].has_header("Authorization"));
  }
}

TEST_F(ClientTest, ReportsFailuresToSendAndToReceive) {
  // Sleeps well past the client's 400 ms limit before any header is sent, so the failure belongs
  // to sending the request.
  server_.on("GET", "/slow-headers", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("{}", "application/json");
  });
  server_.on("GET", R"(/slow-body/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    // Declares 20 bytes, sends 9 and stalls: the status arrives in time, but the body does not.
    res.set_content_provider(20, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
      sink.write("{\"error\":", 9);
      std::this_thread::sleep_for(1500ms);
      return false;
    });
  });
  server_.on("GET", R"(/dropped/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    // Declares 100 bytes, sends 14 and gives up, so the body ends early without a timeout.
    res.set_content_provider(100, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
      sink.write(R"({"error":"half)", 14);
      return false;
    });
  });

  // Reduces each outcome to one string. An error from send means no reply came; a body that broke
  // off still gives a reply, and the failure shows only when that is parsed.
  auto get = [&](const std::string& path) {
    auto reply = api::client(400ms).send(Method::Get, server_.url() + path, std::nullopt, std::nullopt);
    if (!reply) return reply.error();
    auto parsed = api::parse_response<core::Json>(*reply);
    return parsed.ok() ? std::string("ok") : parsed.error();
  };
  EXPECT_EQ(get("/slow-headers"), "error sending request for url (" + server_.url() + "/slow-headers)");
  EXPECT_EQ(get("/slow-body/200"), "request or response body error");
  // With an error status an unreadable body is not reported itself; the status line stands in for
  // the missing error text.
  EXPECT_EQ(get("/slow-body/401"), "HTTP 401 Unauthorized");
  EXPECT_EQ(get("/dropped/200"), "request or response body error");
  EXPECT_EQ(get("/dropped/503"), "HTTP 503 Service Unavailable");

  // The version check reads the body whatever the status.
  auto reply = api::client(400ms).send(Method::Get, server_.url() + "/dropped/503", std::nullopt, std::nullopt);
  ASSERT_TRUE(reply.ok());
  // parse_response gave the status line for this same address above; parse_body does not look at
  // the status and reports the broken body.
  EXPECT_EQ(api::parse_body<core::Json>(*reply).error(), "request or response body error");
}

// The peak resident memory of this process so far, in MiB.
long peak_rss_mib() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB. The peak does not go down again, so a caller has to compare two
  // readings.
  return usage.ru_maxrss / 1024;
}

TEST_F(ClientTest, ABodyWithoutEndOrAboveTheBoundFailsWithoutFillingTheMemory) {
  // Static, so that it outlives the handler and the capture-free provider can use it. Blanks are
  // legal JSON whitespace, so the content alone gives no reason to stop reading.
  static const std::string chunk(1 << 20, ' ');
  // Streams blanks without end (chunked, no length), whatever the status.
  server_.on("GET", R"(/endless/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
      // A failed write returns false, which ends the otherwise endless stream once the client has
      // hung up.
      return sink.write(chunk.data(), chunk.size());
    });
  });
  // Announces a body just above the bound and sends none of it.
  server_.on("GET", "/announced", [](const httplib::Request&, httplib::Response& res) {
    // One byte over the bound in the declared length must be enough to refuse the reply.
    res.set_content_provider(api::kMaxReplyBytes + 1, "application/json",
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  });
  // Taken before the oversized replies, so that memory used by earlier tests is not counted.
  long before = peak_rss_mib();
  // The size error must win over the status as well: /endless/500 reports it and not "HTTP 500
  // Internal Server Error".
  for (std::string path : {"/endless/200", "/endless/500", "/announced"}) {
    SCOPED_TRACE(path);
    auto started = std::chrono::steady_clock::now();
    auto reply = api::request<core::Json>(Method::Get, path);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(),
              "request or response body error (the reply is larger than 32 MiB) for url (" + server_.url() + path + ")");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  }
  // The body held is the bound at most, and the string that holds it grows by doubling.
  EXPECT_LT(peak_rss_mib() - before, 400);

  // A large reply below the bound is read whole.
  std::string big = "[\"" + std::string(20 << 20, 'x') + "\"]";
  // The body is 20 * 1048576 characters plus 4 for brackets and quotes, 20971524 bytes, against a
  // bound of 32 MiB or 33554432 bytes.
  server_.reply("GET", "/big", 200, big);
  auto reply = api::request<core::Json>(Method::Get, "/big");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ((*reply)[0].get_ref<const std::string&>().size(), std::size_t{20} << 20);
}

TEST(ClientRefused, ReportsTheUrlOfARequestThatFoundNoServer) {
  int port;
  {
    // Started only to obtain a port number. Leaving the block destroys the server, so nothing
    // listens on that port when the request is made.
    test::ScriptedServer gone;
    port = gone.port();
  }
  BaseUrl base("http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(api::request<core::Json>(Method::Post, "/auth/login").error(),
            "error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/auth/login)");
}

TEST(StatusText, UsesTheRegisteredReasonPhrase) {
  EXPECT_EQ(api::http_status_text(404), "HTTP 404 Not Found");
  EXPECT_EQ(api::http_status_text(429), "HTTP 429 Too Many Requests");
  // 299 has no registered phrase, so a fixed placeholder takes its place.
  EXPECT_EQ(api::http_status_text(299), "HTTP 299 <unknown status code>");
}

TEST(EncodePathSegment, KeepsUnreservedCharactersAndEncodesEveryOtherByte) {
  EXPECT_EQ(api::encode_path_segment("com.x-y_z~1"), "com.x-y_z~1");
  // The last character is two bytes in UTF-8, C3 and A9, and each byte gets its own escape.
  EXPECT_EQ(api::encode_path_segment("A (b)/é"), "A%20%28b%29%2F%C3%A9");
  EXPECT_EQ(api::encode_path_segment("50%+?#"), "50%25%2B%3F%23");
  EXPECT_EQ(api::encode_path_segment(""), "");
  // A dot is normally kept, but a segment of one or two dots would be read as a step within the
  // path, so those are encoded. Three dots have no such meaning.
  EXPECT_EQ(api::encode_path_segment("."), "%2E");
  EXPECT_EQ(api::encode_path_segment(".."), "%2E%2E");
  EXPECT_EQ(api::encode_path_segment("..."), "...");
}

}  // namespace

namespace {

// Sets an environment variable for the life of the object.
class Env {
 public:
  // Only the pointer to the name is kept, for the destructor, so the name must outlive the object;
  // the callers here pass string literals.
  Env(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~Env() { ::unsetenv(name_); }

 private:
  const char* name_;
};

TEST_F(ClientTest, HonoursTheProxyVariablesOfEitherCase) {
  int dead_port;
  {
    test::ScriptedServer gone;
    // The port of a server that is gone by the end of the block: a client that really uses this
    // proxy cannot connect.
    dead_port = gone.port();
  }
  std::string dead = "http://127.0.0.1:" + std::to_string(dead_port);
  server_.reply("GET", "/version", 200, "{}");
  for (const char* variable : {"HTTP_PROXY", "http_proxy", "ALL_PROXY"}) {
    Env proxy(variable, dead);
    EXPECT_EQ(api::request<core::Json>(Method::Get, "/version").error(),
              "error sending request for url (" + server_.url() + "/version)")
        << variable;
    // The proxy variable is still set here, so success shows that the exemption took effect. Both
    // variables are removed at the end of each round.
    Env bypass("NO_PROXY", "127.0.0.1");
    EXPECT_TRUE(api::request<core::Json>(Method::Get, "/version").ok()) << variable;
  }
  // One request per variable, the exempted one; those aimed at the dead proxy must not have
  // reached the server directly.
  EXPECT_EQ(server_.requests().size(), 3u);
}

// A proxy on 127.0.0.1 that answers every request it is sent with the same bytes and then
// closes the connection.
class CannedProxy {
 public:
  explicit CannedProxy(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is left at 0, so the system picks a free one, and getsockname reads back which.
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("the proxy cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int connection = ::accept(fd_, nullptr, nullptr);
        if (connection < 0) return;
        std::string request;
        char buffer[1024];
        // Reads up to the blank line that ends the request head; a client that closes early ends
        // the loop too.
        while (request.find("\r\n\r\n") == std::string::npos) {
          auto got = ::recv(connection, buffer, sizeof buffer, 0);
          if (got <= 0) break;
          request.append(buffer, static_cast<std::size_t>(got));
        }
        (void)::send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        ::close(connection);
      }
    });
  }
  // Shutting the socket down makes the blocked accept fail, which ends the thread's loop; without
  // that, join would wait forever.
  ~CannedProxy() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// An https request through a proxy opens a tunnel first; the proxy's answer to that is no
// reply of the service, so a tunnel that is refused, or one that closes before the service
// answered, is a request that could not be sent.
TEST(ClientProxy, ATunnelThatFailsIsARequestThatCouldNotBeSent) {
  const std::string target = "https://127.0.0.1:9/profile/me";
  // The first answer opens the tunnel and the connection then closes before any TLS handshake. The
  // second refuses it with a JSON error, whose text "proxy" must not surface as if the service had
  // sent it.
  const char* answers[] = {
      "HTTP/1.1 200 Connection established\r\n\r\n",
      "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: 17\r\n\r\n{\"error\":\"proxy\"}",
  };
  for (const char* answer : answers) {
    CannedProxy proxy(answer);
    Env via("HTTPS_PROXY", proxy.url());
    auto reply = api::client(2s).send(Method::Get, target, std::string("tok"), std::nullopt);
    // Should a reply come back after all, its status appears in the failure message instead of an
    // error text.
    EXPECT_EQ(reply.ok() ? "status " + std::to_string(reply->status) : reply.error(),
              "error sending request for url (" + target + ")")
        << answer;
  }
}

TEST(BaseUrlText, FallsBackToTheDefaultWhenNotUtf8) {
  // The byte 0xff cannot occur in UTF-8, so the whole value is passed over, not just its last
  // character.
  Env bad("Varnoth_API_BASE_URL", "http://127.0.0.1:1/\xff");
  EXPECT_EQ(api::base_url(), api::kDefaultBaseUrl);
}

}  // namespace
