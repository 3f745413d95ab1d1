// The library rebuild for an account of 10 machines with 2,000 plug-ins each, against the
// stand-in cloud service on loopback, with a runtime of 2 workers: the per-machine fan-out
// next to a sequential rebuild that fetches one machine after the other. Each runs against
// the service as loopback gives it (latency_ms:0) and as if it were 50 ms away, every request
// waiting that long at the stand-in (latency_ms:50). Reports per rebuild the time, the CPU
// time of the whole benchmark process (the CPU column: the fan-out works on the blocking
// pool's threads) and of the stand-in (cloud_cpu_ms), and the peak of heap memory in use
// during one more rebuild outside the timed ones.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "api/scan.h"
#include "heap_peak.h"
#include "library/account.h"
#include "library/fixture.h"
#include "library/rebuild.h"
#include "library/service.h"

namespace {

constexpr int kMachines = 10;
constexpr int kPluginsPerMachine = 2000;

struct Account {
  explicit Account(int latency_ms) : cloud(data / "cloud", std::nullopt, {"--delay-ms", std::to_string(latency_ms)}) {
    ::setenv("Varnoth_API_BASE_URL", cloud.url().c_str(), 1);
    token = test::sign_up(cloud, "bench@example.test");
    for (int m = 0; m < kMachines; ++m) {
      std::vector<core::ScanPluginItem> items(kPluginsPerMachine);
      for (int p = 0; p < kPluginsPerMachine; ++p) {
        auto& i = items[p];
        i.name = "Plugin " + std::to_string(p);
        i.vendor = "Vendor " + std::to_string(p % 40);
        i.vendor_url = "https://vendor" + std::to_string(p % 40) + ".example";
        i.version = "1." + std::to_string(p % 10);
        i.type = p % 3 == 0 ? "instrument" : "fx";
        i.categories = std::vector<std::string>{"Fx", "EQ"};
        i.bundle_identifier = "com.vendor" + std::to_string(p % 40) + ".plugin" + std::to_string(p);
      }
      auto submitted = api::scan_submit_full(token, "Machine " + std::to_string(m), "Mac14,3", items, true);
      if (!submitted) throw std::runtime_error(submitted.error());
    }
  }
  test::TempDir data;
  test::CloudStandin cloud;
  std::string token;
};

// The account behind a service of the given latency, pointed at for the requests to come.
Account& account(int latency_ms) {
  static std::map<int, std::unique_ptr<Account>> accounts;
  auto& a = accounts[latency_ms];
  if (!a) a = std::make_unique<Account>(latency_ms);
  ::setenv("Varnoth_API_BASE_URL", a->cloud.url().c_str(), 1);
  return *a;
}

// The CPU time the process has used so far, in milliseconds (0 when it cannot be read).
double cpu_ms_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos) return 0;
  std::istringstream fields(stat.substr(end_of_name + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);  // utime and stime
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The same requests, one machine after the other, without the merge.
core::Result<core::cache::CacheData> sequential_rebuild(const std::string& token) {
  auto favorites = library::service::get_favorites(token);
  auto machines = library::service::get_machines(token);
  if (!machines) return std::move(machines).take_error();
  core::cache::CacheData library;
  for (auto& m : *machines) {
    auto plugins = library::service::get_plugins(token, m.id);
    if (!plugins) return std::move(plugins).take_error();
    library.machines.push_back({m.id, m.name, m.model, std::move(*plugins)});
  }
  return library;
}

template <class Rebuild>
void run(benchmark::State& state, const Account& account, Rebuild rebuild) {
  auto check = [&](const core::Result<core::cache::CacheData>& library) {
    if (!library) return state.SkipWithError(library.error().c_str());
    std::size_t plugins = 0;
    for (const auto& m : library->machines) plugins += m.plugins.size();
    if (plugins != kMachines * kPluginsPerMachine) state.SkipWithError("incomplete library");
  };
  const double cloud_before = cpu_ms_of(account.cloud.pid());
  for (auto _ : state) check(rebuild());
  state.counters["cloud_cpu_ms"] =
      benchmark::Counter(cpu_ms_of(account.cloud.pid()) - cloud_before, benchmark::Counter::kAvgIterations);
  // The heap is sampled in one more rebuild outside the timed ones: sampling takes the
  // allocator's locks and would slow down the threads it watches.
  bench::HeapPeak sampler;
  check(rebuild());
  state.counters["peak_heap_MiB"] = static_cast<double>(sampler.stop()) / (1 << 20);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["max_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

void BM_RebuildFanOut(benchmark::State& state) {
  auto& a = account(static_cast<int>(state.range(0)));
  test::AppFixture fixture;  // a runtime of 2 workers
  run(state, a, [&] { return library::build_cache_via_api(a.token, nullptr, fixture.app); });
}

void BM_RebuildSequential(benchmark::State& state) {
  auto& a = account(static_cast<int>(state.range(0)));
  run(state, a, [&] { return sequential_rebuild(a.token); });
}

BENCHMARK(BM_RebuildSequential)->ArgName("latency_ms")->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(3);
BENCHMARK(BM_RebuildFanOut)->ArgName("latency_ms")->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
