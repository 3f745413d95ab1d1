/*
 * Keeps the tests' traffic off the machine's real interfaces: main moves the process into new
 * network and mount namespaces before the tests run and notes in two flags whether that worked.
 * private_network() combines its flag with a look at the current links, and PeerNamespace sets up
 * its veth pair only if that holds. Without root both flags stay false.
 */
#include "netns.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

namespace test {
namespace {

bool entered = false;
bool mounts = false;

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

bool private_network() {
  if (!entered) return false;
  struct if_nameindex* links = ::if_nameindex();
  if (links == nullptr) return false;
  bool only_ours = true;
  for (struct if_nameindex* l = links; l->if_index != 0; ++l) {
    std::string name = l->if_name;
    if (name != "lo" && name != "en0") only_ours = false;
  }
  if_freenameindex(links);
  return only_ours;
}

bool private_mounts() { return mounts; }

PeerNamespace::PeerNamespace() {
  static std::atomic<int> counter{0};
  name_ = "lanserve-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  if (!private_network()) return;
  // The chain stops at the first command that fails and leaves ok_ false. The pair must exist
  // before either end can get an address.
  ok_ = sh("ip netns add " + name_) &&
        sh("ip link add en0 type veth peer name en0 netns " + name_) &&
        sh("ip addr add 192.168.77.1/24 dev en0") && sh("ip link set en0 up") &&
        sh("ip -n " + name_ + " link set lo up") &&
        sh("ip -n " + name_ + " addr add 192.168.77.2/24 dev en0") &&
        sh("ip -n " + name_ + " link set en0 up");
}

PeerNamespace::~PeerNamespace() {
  sh("ip link del en0");
  sh("ip netns del " + name_);
}

std::thread PeerNamespace::spawn(std::function<void()> work) const {
  // setns moves just the calling thread, so the rest of the process keeps its namespace. The name
  // is copied, so the thread does not depend on this object.
  return std::thread([name = name_, work = std::move(work)] {
    int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      ADD_FAILURE() << "cannot enter namespace " << name;
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
    work();
  });
}

}  // namespace test

// Enters a network namespace of its own before any test runs, so that nothing the tests bind
// or send can reach the machine's real interfaces.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0) test::entered = test::sh("ip link set lo up");
  if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0)
    test::mounts = ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return RUN_ALL_TESTS();
}
