// Resident memory over 10,000 commands that pass the token gate: `get_user_settings` invoked
// one after another through the router, as the page invokes it, against the stand-in cloud
// service, with the sign-in's token in the session's Secret Service. Prints the resident set
// (VmRSS) after the first command, after 100 and after every further 1,000, and the growth from
// the 100th to the last per 1,000 commands.
// Run it inside the test session (`scripts/test-session.sh`), which gives the Secret Service:
//   dbus-run-session -- bash scripts/test-session.sh build/bench/token_memory_bench [COMMANDS]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <string>

#include "app/commands.h"
#include "app/router.h"
#include "app/runtime.h"
#include "core/auth_store.h"
#include "library/account.h"
#include "platform/linux/credentials.h"
#include "support/cloud_standin.h"
#include "support/test_support.h"

namespace {

struct NullSink final : core::EventSink {
  void emit(const std::string&, const core::Json&) override {}
};

struct FixedIdentity final : platform::Identity {
  std::string machine_name() override { return "Studio"; }
  std::string machine_model() override { return "Bench"; }
};

// The resident set of this process in KiB, from /proc/self/status.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const long commands = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
  test::TempDir dir;
  test::CloudStandin cloud(dir / "cloud");
  ::setenv("Varnoth_API_BASE_URL", cloud.url().c_str(), 1);

  const std::string item = "bench-token-" + std::to_string(std::random_device{}());
  platform::Platform platform;
  platform.name = "linux";
  platform.layout.app_data = dir / "data";
  platform.layout.temp_dir = dir.path();
  platform.identity = std::make_unique<FixedIdentity>();
  platform.credentials = platform::linux_os::make_credentials(item, (dir / "data").string());
  if (auto probe = platform.credentials->read_token(); !probe) {
    std::fprintf(stderr, "no Secret Service reachable (run inside scripts/test-session.sh): %s\n",
                 probe.error().c_str());
    return 77;
  }
  NullSink sink;
  app::Runtime runtime(2);
  core::AppState state;
  core::App app{platform, sink, runtime, state};
  core::CommandTable table = app::command_table();
  app::Router router(table, app);
  if (auto saved = core::auth_store::save(app, test::signed_up(cloud, "bench@example.test")); !saved) {
    std::fprintf(stderr, "sign-in: %s\n", saved.error().c_str());
    return 1;
  }

  auto invoke = [&] {
    std::promise<core::Result<core::JsonText>> answer;
    router.dispatch("get_user_settings", core::Json::object(),
                    [&](core::Result<core::JsonText> r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
  };
  std::printf("%10s %12s\n", "commands", "VmRSS_KiB");
  long at_hundred = 0;
  for (long n = 1; n <= commands; ++n) {
    if (auto r = invoke(); !r) {
      std::fprintf(stderr, "command %ld: %s\n", n, r.error().c_str());
      return 1;
    }
    if (n == 1 || n == 100 || n % 1000 == 0) {
      const long kib = resident_kib();
      if (n == 100) at_hundred = kib;
      std::printf("%10ld %12ld\n", n, kib);
      std::fflush(stdout);
    }
  }
  if (commands > 100)
    std::printf("growth after the first 100: %.1f KiB per 1,000 commands\n",
                static_cast<double>(resident_kib() - at_hundred) * 1000.0 / static_cast<double>(commands - 100));
  (void)platform.credentials->delete_token();
  ::unsetenv("Varnoth_API_BASE_URL");
  return 0;
}
