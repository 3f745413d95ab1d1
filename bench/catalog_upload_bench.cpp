// A 5 MiB catalog image uploaded through the automation bridge of the real executable to
// the stand-in cloud service on loopback: the time of one admin_upload_catalog_image
// invocation (the argument text of about 18 MB read, the bytes sent as one multipart part,
// the reply read) and the back end's peak resident memory: before, after one upload and after
// all of them.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "api/scan.h"
#include "shell/bridge_process.h"
#include "support/cloud_standin.h"
#include "support/test_support.h"

namespace {

constexpr std::size_t kImageBytes = 5 * 1024 * 1024;

// VmHWM of a process: its peak resident set, in MiB.
double peak_rss_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

struct Session {
  Session() {
    const std::string email = "bench-admin@example.test";
    const std::string who = R"("email":")" + email + "\"";
    bridge.invoke("auth_request_code", "{" + who + R"(,"purpose":"register"})");
    bridge.invoke("auth_verify_code",
                  "{" + who + R"(,"purpose":"register","code":")" + cloud.code_for(email, "register") + "\"}");
    bridge.invoke("auth_register", "{" + who + R"(,"password":"bench password"})");
    std::string token = core::parse_json(bridge.invoke("auth_load")).value()["ok"]["token"];
    core::ScanPluginItem item;
    item.name = "Bench";
    item.type = "fx";
    item.bundle_identifier = "com.bench.image";
    ::setenv("Varnoth_API_BASE_URL", cloud.url().c_str(), 1);
    (void)api::scan_submit_full(token, "Bench", "Bench", {item}, true);

    std::mt19937 random(7);
    args = R"({"bundleId":"com.bench.image","filename":"image.png","mimeType":"image/png","bytes":[)";
    for (std::size_t i = 0; i < kImageBytes; ++i) {
      if (i) args += ',';
      args += std::to_string(random() & 0xFF);
    }
    args += "]}";
  }
  test::TempDir home;
  test::CloudStandin cloud{home / "cloud", std::string("bench-admin@example.test")};
  test::Bridge bridge{home, cloud.url()};
  std::string args;
};

void BM_UploadFiveMiBThroughTheBridge(benchmark::State& state) {
  static Session session;
  const double before = peak_rss_mib(session.bridge.pid());
  // One upload first, for the peak of a single one.
  std::string first = session.bridge.invoke("admin_upload_catalog_image", session.args);
  if (first.rfind(R"({"ok":)", 0) != 0) state.SkipWithError(first.substr(0, 200).c_str());
  const double after_one = peak_rss_mib(session.bridge.pid());
  for (auto _ : state) {
    std::string reply = session.bridge.invoke("admin_upload_catalog_image", session.args);
    if (reply.rfind(R"({"ok":)", 0) != 0) state.SkipWithError(reply.substr(0, 200).c_str());
  }
  state.counters["argument_MB"] = static_cast<double>(session.args.size()) / 1e6;
  state.counters["backend_peak_rss_before_MiB"] = before;
  state.counters["backend_peak_rss_after_one_MiB"] = after_one;
  state.counters["backend_peak_rss_after_all_MiB"] = peak_rss_mib(session.bridge.pid());
}
BENCHMARK(BM_UploadFiveMiBThroughTheBridge)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
