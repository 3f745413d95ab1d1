#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <httplib.h>

#include "app/setup.h"
#include "core/auth_store.h"
#include "core/command.h"
#include "fake_responder.h"
#include "lan/mdns/packet.h"
#include "lan/presence.h"
#include "lan/presence_commands.h"
#include "lan/transfer_server.h"
#include "library/fixture.h"
#include "netns.h"
#include "support/command_harness.h"

namespace {

using platform::InterfaceAddress;

InterfaceAddress v4(std::string name, const char* address) {
  InterfaceAddress a;
  a.name = std::move(name);
  a.ipv4 = true;
  a.address = *lan::mdns::parse_ipv4(address);
  return a;
}

const char* kProfile = R"({"id":"p-1","email":"a@b.c","role":"USER","status":"ACTIVE","createdAt":"2026"})";
const char* kOtherProfile = R"({"id":"p-2","email":"d@e.f","role":"USER","status":"ACTIVE","createdAt":"2026"})";
const char* kNoAddress = "Не удалось определить LAN-IP машины — нет сетевого интерфейса с приватным адресом.";

// The cloud service on loopback, for the sign-in commands: a sign-out request is held until
// the test lets it go, and a sign-in answers the account of its e-mail address.
class HeldService {
 public:
  HeldService() {
    server_.Post("/auth/logout", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      ++held_;
      wake_.notify_all();
      wake_.wait(lock, [&] { return released_; });
      --held_;
      res.set_content("{}", "application/json");
    });
    server_.Post("/auth/login", [](const httplib::Request& req, httplib::Response& res) {
      const bool other = req.body.find("d@e.f") != std::string::npos;
      res.set_content(std::string(R"({"token":"t","profile":)") + (other ? kOtherProfile : kProfile) + "}",
                      "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~HeldService() {
    release(true);
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Waits until a sign-out request is held.
  void wait_for_sign_out() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return held_ > 0; });
  }
  // Lets the held sign-outs answer (or holds the next ones again).
  void release(bool released) {
    {
      std::lock_guard lock(mutex_);
      released_ = released;
    }
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  int held_ = 0;
  bool released_ = false;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class PresenceCommands : public test::CommandHarness {
 protected:
  PresenceCommands() {
    platform_.name = "linux";
    state_.presence_state = lan::PresenceState::create(responder_, [this] { return interfaces_; });
    state_.server_handle = slot_;
  }
  ~PresenceCommands() override {
    call("presence_stop");
    responder_->close_all();
  }
  // Each sign-in is a new one: a token given ("a-token") is numbered, as the service gives each
  // sign-in a token of its own.
  void sign_in(const std::string& profile = kProfile, const std::string& token = "null") {
    const std::string numbered = token == "null" ? token : token.substr(0, token.size() - 1) + "-" +
                                                              std::to_string(++sign_ins_) + "\"";
    test::write_file(dir_ / "data/auth.json", "{\"token\":" + numbered + ",\"profile\":" + profile + "}");
  }
  std::string start() { return call("presence_start", R"({"machineId":3,"machineName":"Studio","model":"M"})"); }
  // The answer of an invocation sent without waiting for it.
  std::future<std::string> send(const std::string& name, const std::string& args = "{}") {
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    router_.dispatch(name, *core::parse_json(args), [answer](core::Result<core::JsonText> r) {
      answer->set_value(r ? r->text() : "error: " + r.error());
    });
    return future;
  }
  std::future<std::string> send_start() {
    return send("presence_start", R"({"machineId":3,"machineName":"Studio","model":"M"})");
  }
  // Whether anything accepts connections on the transfer port.
  static bool serving() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(lan::kTransferPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    return connected;
  }
  // The account of the server this process holds, read under the slot's lock as the retry
  // writes it; none when no server listens (the port is not connected to).
  std::optional<std::string> server_owner() {
    std::lock_guard lock(slot_->lock);
    if (!slot_->handle) return std::nullopt;
    return slot_->handle->owner_profile_id;
  }
  bool listening() { return server_owner().has_value(); }
  // The armed retry, read under the commands' turn as the starts and stops write it.
  std::shared_ptr<lan::ListenRetry> retry() {
    auto& state = *state_.presence_state;
    std::lock_guard lock(state.commands_turn);
    return state.listen_retry;
  }
  bool published() {
    auto& state = *state_.presence_state;
    std::lock_guard lock(state.registered_lock);
    return state.registered.has_value();
  }
  static std::size_t entries(const char* folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
    return n;
  }
  static std::size_t threads() { return entries("/proc/self/task"); }
  static std::size_t descriptors() { return entries("/proc/self/fd"); }
  // Another program's listener on the transfer port, here on loopback; closing it frees the port.
  // It reuses the address, as servers do, so the connections of a server stopped just now do
  // not keep it from binding.
  static int hold_port() {
    int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(lan::kTransferPort);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(listen(holder, 1), 0);
    return holder;
  }
  // The setup step's wiring (a sign-out stops presence), then a responder the test watches in
  // place of the real one.
  void set_up_as_the_application() {
    platform_.layout.temp_dir = dir_ / "tmp";
    std::filesystem::create_directories(dir_ / "tmp");
    ASSERT_TRUE(app::setup(app_).ok());
    state_.presence_state = lan::PresenceState::create(responder_, [this] { return interfaces_; });
    state_.server_handle = slot_;
    platform_.credentials = std::make_unique<test::MemoryCredentials>();
  }
  // Everything that the process opened since `descriptors` and `threads` were counted has
  // been given back (the blocking pool's idle threads go after a while).
  void expect_given_back(std::size_t first_descriptors, std::size_t first_threads) {
    EXPECT_TRUE(test::eventually([&] { return descriptors() <= first_descriptors; }, std::chrono::seconds(60)))
        << descriptors() << " descriptors open, " << first_descriptors << " before";
    EXPECT_TRUE(test::eventually([&] { return threads() <= first_threads; }, std::chrono::seconds(60)))
        << threads() << " threads, " << first_threads << " before";
  }

  lan::InterfaceList interfaces_ = std::vector{v4("en0", test::kHereAddress)};
  std::shared_ptr<test::FakeResponder> responder_ = std::make_shared<test::FakeResponder>();
  std::shared_ptr<lan::ServerSlot> slot_ = std::make_shared<lan::ServerSlot>();
  int sign_ins_ = 0;
};

TEST_F(PresenceCommands, WithoutAStoredProfileNothingIsPublished) {
  sign_in("null", "\"a-token\"");
  EXPECT_EQ(start(), "error: not authenticated");
  EXPECT_TRUE(responder_->registered.empty());
  EXPECT_FALSE(listening());
}

TEST_F(PresenceCommands, StopAndListBeforeAnyStartAnswerQuietly) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(call("presence_stop"), "null");
  EXPECT_EQ(call("presence_list"), "[]");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(PresenceCommands, ReachabilityWithoutAPrivateAddress) {
  interfaces_ = std::vector{v4("en0", "8.8.8.8"), v4("en1", "169.254.1.1")};
  EXPECT_EQ(call("check_inbound_reachable"), std::string(R"({"reachable":false,"lan_ip":null,"reason":")") + kNoAddress + "\"}");
}

TEST_F(PresenceCommands, OneServerServesWhileStartedAndTheProbeFollowsIt) {
  REQUIRE_PRIVATE_NETWORK();
  test::PeerNamespace peer;
  ASSERT_TRUE(peer.ok());
  sign_in();
  EXPECT_EQ(start(), "null");
  EXPECT_EQ(server_owner(), "p-1");
  // A second start publishes again but keeps the one server.
  testing::internal::CaptureStderr();
  EXPECT_EQ(start(), "null");
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("[transfer-server] failed to start"), std::string::npos);
  EXPECT_EQ(responder_->registered.size(), 2u);
  EXPECT_EQ(call("check_inbound_reachable"), R"({"reachable":true,"lan_ip":"192.168.77.1","reason":null})");

  EXPECT_EQ(call("presence_stop"), "null");
  EXPECT_FALSE(listening());
  EXPECT_EQ(call("check_inbound_reachable"),
            R"({"reachable":false,"lan_ip":"192.168.77.1","reason":"Соединение отклонено: Connection refused. Скорее всего брандмауэр этого компьютера блокирует входящие."})");
}

TEST_F(PresenceCommands, AProbeWithoutAnswerGivesUpAfterTwoSeconds) {
  REQUIRE_PRIVATE_NETWORK();
  test::PeerNamespace peer;
  ASSERT_TRUE(peer.ok());
  // No host holds this address on the veth: the connection attempt is never answered.
  auto check = lan::probe_inbound(platform::words_for("linux"), "192.168.77.9", 17847);
  EXPECT_FALSE(check.reachable);
  EXPECT_EQ(check.lan_ip, "192.168.77.9");
  EXPECT_EQ(check.reason,
            "Соединение зависло (timeout 2s). Обычно это означает firewall с drop-стратегией или Wi-Fi client "
            "isolation на роутере.");
}

// A refused probe names the firewall of this computer's own face.
TEST(InboundProbe, ARefusedConnectionNamesTheFirewallOfEachFace) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len), 0);
  const auto port = ntohs(at.sin_port);  // bound, never listening: connections are refused
  const struct {
    const char* face;
    const char* reason;
  } cases[] = {
      {"darwin", "Соединение отклонено: Connection refused. Скорее всего macOS Firewall блокирует входящие."},
      {"linux", "Соединение отклонено: Connection refused. Скорее всего брандмауэр этого компьютера блокирует входящие."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.face);
    auto check = lan::probe_inbound(platform::words_for(c.face), "127.0.0.1", port);
    EXPECT_FALSE(check.reachable);
    EXPECT_EQ(check.lan_ip, "127.0.0.1");
    EXPECT_EQ(check.reason, c.reason);
  }
  close(fd);
}

TEST_F(PresenceCommands, AServerHeldForAnotherAccountIsReplaced) {
  REQUIRE_PRIVATE_NETWORK();
  sign_in();
  EXPECT_EQ(start(), "null");
  EXPECT_EQ(server_owner(), "p-1");
  sign_in(R"({"id":"p-2","email":"d@e.f","role":"USER","status":"ACTIVE","createdAt":"2026"})");
  EXPECT_EQ(start(), "null");
  EXPECT_EQ(server_owner(), "p-2");
}

// Another program listening on the port, here on loopback: the start answers the server's
// error, so the page does not take this machine for reachable; the next start tries again.
TEST_F(PresenceCommands, AHeldPortIsTheStartsErrorAndTheNextStartTriesAgain) {
  REQUIRE_PRIVATE_NETWORK();
  sign_in();
  int holder = hold_port();
  testing::internal::CaptureStderr();
  EXPECT_EQ(start(), "error: bind 0.0.0.0:17847: Address already in use");
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "[transfer-server] failed to start: bind 0.0.0.0:17847: Address already in use\n"),
            std::string::npos);
  EXPECT_FALSE(listening());
  close(holder);
  EXPECT_EQ(start(), "null");
  EXPECT_TRUE(listening());
  EXPECT_TRUE(serving());
}

// Signing out, by the page's command or by a refresh that loses the sign-in, stops presence
// in the back end itself (the page's own `presence_stop` before it may fail or never come):
// the server no longer answers and the registration is withdrawn.
TEST_F(PresenceCommands, SignOutOfEitherKindStopsTheServerAndWithdrawsTheRegistration) {
  REQUIRE_PRIVATE_NETWORK();
  set_up_as_the_application();
  // No service answers: the sign-out at the service fails (ignored), and so does the refresh.
  test::ScopedEnv service("Varnoth_API_BASE_URL", "http://127.0.0.1:9");
  for (const char* sign_out : {"auth_logout", "auth_refresh_profile"}) {
    SCOPED_TRACE(sign_out);
    sign_in(kProfile, "\"a-token\"");
    ASSERT_EQ(start(), "null");
    ASSERT_TRUE(serving());
    responder_->take_calls();
    EXPECT_EQ(call(sign_out), "null");
    EXPECT_EQ(call("auth_load"), R"({"token":null,"profile":null})");
    EXPECT_FALSE(serving());
    EXPECT_FALSE(published());
    EXPECT_FALSE(listening());
    EXPECT_EQ(responder_->take_calls(), std::vector<std::string>{"unregister Varnoth-3._varnoth._tcp.local."});
  }
}

// A stop sent right after a start, before the start has answered: once the stop has answered,
// nothing of that start is published or served, and nothing is after the start's answer either.
TEST_F(PresenceCommands, AStopSentRightAfterAStartLeavesNothingServed) {
  REQUIRE_PRIVATE_NETWORK();
  sign_in();
  int left_running = 0;
  for (int pair = 0; pair < 300 && left_running < 3; ++pair) {
    auto started = send_start();
    auto stopped = send("presence_stop");
    ASSERT_EQ(stopped.get(), "null");
    const bool after_stop = serving();
    ASSERT_EQ(started.get(), "null");
    if (after_stop || serving() || published() || listening()) {
      ++left_running;
      ADD_FAILURE() << "pair " << pair << ": served after the stop " << after_stop << ", after the start " << serving()
                    << ", published " << published();
      call("presence_stop");
    }
  }
  EXPECT_EQ(left_running, 0);
  // A start sent after the stop serves again, and a stop that arrived before it but runs only
  // now (the page signed out, then in again) leaves it serving.
  const std::uint64_t stop_arrived = core::invocation_order();
  EXPECT_EQ(start(), "null");
  EXPECT_TRUE(serving());
  {
    core::InvocationScope late(stop_arrived);
    EXPECT_TRUE(lan::presence_stop(app_).ok());
  }
  EXPECT_TRUE(serving());
  EXPECT_TRUE(published());
}

// Each start replaces the browse of the one before, and each stop's server ends with all it
// opened: over any number of starts and stops the process gets its descriptors back, the
// blocking pool its size (once the idle threads of the overlapping servers have gone), and
// the commands answer.
TEST_F(PresenceCommands, StartsAndStopsGiveBackTheirDescriptorsAndThreads) {
  REQUIRE_PRIVATE_NETWORK();
  sign_in();
  // A stopped presence keeps one thread: its browse task.
  const std::size_t first_descriptors = descriptors();
  const std::size_t first_threads = threads() + 1;
  for (int pair = 1; pair <= 300; ++pair) {
    auto started = send_start();
    ASSERT_EQ(started.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "start " << pair;
    ASSERT_EQ(started.get(), "null") << "start " << pair;
    ASSERT_EQ(call("presence_stop"), "null");
  }
  expect_given_back(first_descriptors, first_threads);
  auto listed = send("presence_list");
  ASSERT_EQ(listed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(listed.get(), "[]");
}

// While another program holds the port, the start answers the listen error and nothing is
// published that would lead peers to it, though the machine browses; once the port is free the
// server listens and the machine is published with no command sent.
TEST_F(PresenceCommands, AServerThatCannotListenIsNotPublishedUntilItListensByItself) {
  REQUIRE_PRIVATE_NETWORK();
  sign_in();
  state_.presence_state->listen_retry_interval = std::chrono::milliseconds(20);
  int holder = hold_port();
  EXPECT_EQ(start(), "error: bind 0.0.0.0:17847: Address already in use");
  EXPECT_FALSE(published());
  EXPECT_FALSE(listening());
  EXPECT_EQ(responder_->take_calls(), std::vector<std::string>{"browse _varnoth._tcp.local."});
  close(holder);
  EXPECT_TRUE(test::eventually([&] { return serving() && published(); }, std::chrono::seconds(10)));
  EXPECT_EQ(responder_->take_calls(), std::vector<std::string>{"register Varnoth-3._varnoth._tcp.local."});

  // A start whose publishing fails leaves no server that it started.
  ASSERT_EQ(call("presence_stop"), "null");
  responder_->refuse_register = true;
  EXPECT_EQ(start(), "error: mDNS register: refused");
  EXPECT_FALSE(serving());
  EXPECT_FALSE(listening());
}

// A stop, or a sign-out of either kind, while the port is held ends the retry: once it has
// answered, no retry is left waiting, and the port coming free later starts no server and
// publishes nothing.
TEST_F(PresenceCommands, AStopOrASignOutEndsTheRetry) {
  REQUIRE_PRIVATE_NETWORK();
  set_up_as_the_application();
  state_.presence_state->listen_retry_interval = std::chrono::milliseconds(20);
  test::ScopedEnv service("Varnoth_API_BASE_URL", "http://127.0.0.1:9");
  for (const char* stop : {"presence_stop", "auth_logout", "auth_refresh_profile"}) {
    SCOPED_TRACE(stop);
    sign_in(kProfile, "\"a-token\"");
    int holder = hold_port();
    ASSERT_EQ(start(), "error: bind 0.0.0.0:17847: Address already in use");
    auto armed = retry();
    ASSERT_TRUE(armed);
    EXPECT_EQ(call(stop), "null");
    EXPECT_TRUE(armed->ended());
    EXPECT_FALSE(retry());
    close(holder);
    EXPECT_FALSE(serving());
    EXPECT_FALSE(published());
    EXPECT_FALSE(listening());
  }
}

// The page signs out with a stop, then the sign-out; a start it sends meanwhile (a sync
// finished) arrives while the sign-out waits for the service. Once the sign-out has begun, that
// start takes no effect, whether the port is free or held: nothing listens or is published, no
// retry is armed that could later, and the sign-out's answer leaves it so.
TEST_F(PresenceCommands, AStartArrivingDuringASignOutTakesNoEffect) {
  REQUIRE_PRIVATE_NETWORK();
  set_up_as_the_application();
  state_.presence_state->listen_retry_interval = std::chrono::milliseconds(20);
  HeldService service;
  test::ScopedEnv base("Varnoth_API_BASE_URL", service.url());
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "port held" : "port free");
    sign_in(kProfile, "\"a-token\"");
    ASSERT_EQ(start(), "null");
    ASSERT_EQ(call("presence_stop"), "null");
    int holder = held ? hold_port() : -1;
    service.release(false);
    auto signed_out = send("auth_logout");
    service.wait_for_sign_out();
    EXPECT_EQ(start(), "error: not authenticated");
    EXPECT_FALSE(listening());
    EXPECT_FALSE(published());
    EXPECT_FALSE(retry());
    service.release(true);
    EXPECT_EQ(signed_out.get(), "null");
    if (holder >= 0) close(holder);
    EXPECT_FALSE(serving());
    EXPECT_FALSE(published());
    EXPECT_FALSE(retry());
    // Signed in anew, the same account starts as usual.
    ASSERT_EQ(call("auth_login", R"({"email":"a@b.c","password":"x"})"), kProfile);
    EXPECT_EQ(start(), "null");
    EXPECT_TRUE(serving());
    ASSERT_EQ(call("presence_stop"), "null");
  }
}

// Signed in with presence waiting for a held port, then signed in as another account with no
// sign-out between: the first account's retry ends with the sign-in, so the port coming free
// starts no server for it; presence as the second account then works as usual. The same
// account signed in again keeps its presence.
TEST_F(PresenceCommands, ASignInAsAnotherAccountEndsThePresenceOfTheFirst) {
  REQUIRE_PRIVATE_NETWORK();
  set_up_as_the_application();
  state_.presence_state->listen_retry_interval = std::chrono::milliseconds(20);
  HeldService service;
  test::ScopedEnv base("Varnoth_API_BASE_URL", service.url());
  sign_in(kProfile, "\"a-token\"");
  int holder = hold_port();
  ASSERT_EQ(start(), "error: bind 0.0.0.0:17847: Address already in use");
  auto armed = retry();
  ASSERT_TRUE(armed);
  EXPECT_EQ(call("auth_login", R"({"email":"d@e.f","password":"x"})"), kOtherProfile);
  EXPECT_TRUE(armed->ended());
  EXPECT_FALSE(retry());
  close(holder);
  EXPECT_FALSE(serving());
  EXPECT_FALSE(published());

  responder_->take_calls();
  EXPECT_EQ(start(), "null");
  EXPECT_EQ(server_owner(), "p-2");
  EXPECT_EQ(responder_->take_calls(),
            (std::vector<std::string>{"register Varnoth-3._varnoth._tcp.local.", "browse _varnoth._tcp.local."}));
  EXPECT_EQ(responder_->registered.back().txt.front().value, "p-2");  // profile_id, which peers filter on
  EXPECT_EQ(call("auth_login", R"({"email":"d@e.f","password":"x"})"), kOtherProfile);
  EXPECT_TRUE(serving());
  EXPECT_TRUE(published());
  EXPECT_EQ(server_owner(), "p-2");
}

// Sign-ins as either account and sign-outs sent among starts and stops, none waiting for
// another: whatever order they ran in, once all have answered, a server left running is the
// signed-in account's, and signed out nothing is served, published or waiting to be.
TEST_F(PresenceCommands, AccountChangesAmongStartsAndStopsLeaveOnlyTheSignedInAccountsPresence) {
  REQUIRE_PRIVATE_NETWORK();
  set_up_as_the_application();
  HeldService service;
  service.release(true);
  test::ScopedEnv base("Varnoth_API_BASE_URL", service.url());
  sign_in(kProfile, "\"a-token\"");
  const char* const sequence[][2] = {
      {"presence_start", ""}, {"auth_logout", ""},     {"presence_start", ""}, {"auth_login", "a@b.c"},
      {"presence_start", ""}, {"auth_login", "d@e.f"}, {"presence_start", ""}, {"presence_stop", ""},
      {"presence_start", ""}, {"auth_logout", ""},     {"presence_start", ""}, {"auth_login", "d@e.f"},
      {"presence_start", ""},
  };
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::future<std::string>> answers;
    // Each round leaves out one more of the sequence's tail, so that rounds end in each state.
    const std::size_t sent = std::size(sequence) - round % 4;
    for (std::size_t i = 0; i < sent; ++i) {
      const std::string name = sequence[i][0], email = sequence[i][1];
      if (name == "presence_start") answers.push_back(send_start());
      else if (name == "auth_login") answers.push_back(send(name, R"({"email":")" + email + R"(","password":"x"})"));
      else answers.push_back(send(name));
    }
    for (auto& answer : answers) ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto signed_in = core::auth_store::signed_in_account(app_);
    if (auto owner = server_owner()) {
      EXPECT_EQ(owner, signed_in);
    }
    if (!signed_in) {
      EXPECT_FALSE(serving());
      EXPECT_FALSE(published());
      EXPECT_FALSE(retry());
      sign_in(kProfile, "\"a-token\"");
    }
  }
}

// Held, started, freed and listening, stopped: a hundred such rounds give back every
// descriptor and thread they took.
TEST_F(PresenceCommands, RoundsOfAHeldPortGiveBackTheirDescriptorsAndThreads) {
  REQUIRE_PRIVATE_NETWORK();
  sign_in();
  state_.presence_state->listen_retry_interval = std::chrono::milliseconds(10);
  const std::size_t first_descriptors = descriptors();
  const std::size_t first_threads = threads() + 1;  // the browse task of a stopped presence
  for (int round = 1; round <= 100; ++round) {
    int holder = hold_port();
    ASSERT_EQ(start(), "error: bind 0.0.0.0:17847: Address already in use") << "round " << round;
    close(holder);
    ASSERT_TRUE(test::eventually([&] { return listening() && published(); }, std::chrono::seconds(10))) << "round " << round;
    ASSERT_EQ(call("presence_stop"), "null");
  }
  expect_given_back(first_descriptors, first_threads);
}

}  // namespace
