#pragma once
// Network namespaces for the tests that bind ports or send multicast. The test executable
// enters a namespace of its own before any test runs (only "lo", brought up); a test that
// needs a peer adds a second namespace joined to this one by a veth pair.

#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace test {

// True when this process runs in a namespace of its own whose only links are lo and the
// veth ends of the tests' own peers.
bool private_network();

// True when this process also runs in a private mount namespace, so that what a test
// mounts vanishes with the process.
bool private_mounts();

#define REQUIRE_PRIVATE_NETWORK()                                                                      \
  do {                                                                                                 \
    if (!::test::private_network())                                                                    \
      GTEST_SKIP() << "needs a network namespace of its own (run as root, or under unshare -rn)";      \
  } while (0)

// A second namespace: this side's "en0" holds 192.168.77.1/24, the peer's "en0"
// 192.168.77.2/24; no default route on either side.
class PeerNamespace {
 public:
  PeerNamespace();
  ~PeerNamespace();
  PeerNamespace(const PeerNamespace&) = delete;
  PeerNamespace& operator=(const PeerNamespace&) = delete;

  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  // Runs `work` on a thread that has entered the peer's namespace (sockets it opens, and
  // threads it starts, belong there) and waits for it.
  void run(const std::function<void()>& work) const { spawn(work).join(); }
  std::thread spawn(std::function<void()> work) const;

 private:
  std::string name_;
  bool ok_ = false;
};

inline constexpr const char* kHereAddress = "192.168.77.1";
inline constexpr const char* kPeerAddress = "192.168.77.2";

}  // namespace test
