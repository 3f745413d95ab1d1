// The plug-in scan over a synthetic tree of 5,000 VST3 bundles (property lists in XML and
// binary form, module information, siblings in other formats, a few bundles with large
// resource trees), each next to the plain file-system work it cannot avoid:
//   ColdScan  (first scan, no pause per bundle)  vs  MetadataWalk (the walk reading every
//             bundle's metadata files)                                   goal: within 1.5x
//   WarmScan  (unforced rescan, nothing changed)   vs  StatWalk (the walk asking each bundle's
//             change times)                                              goal: within 2x
//   WarmScanCommand (the command `scan_plugins` of that rescan, from the call to its answer
//             text, signed in, with a cached library of 10,000 plug-ins, asking a local
//             service for its machine list)
//                                                 vs  StatWalk, taking turns in one run
//                                                                        goal: within 1.2x
// Each reports the peak of heap memory in use during one run, and the CPU time of the whole
// process: the scan reads its bundles on two blocking-pool threads while its walk goes on,
// the walks run on one thread, so the CPU times compare the work done.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "core/auth_store.h"
#include "core/cache.h"
#include "core/command.h"
#include "core/plugin_paths.h"
#include "core/scan_state.h"
#include "heap_peak.h"
#include "inventory/bundle_fixture.h"
#include "inventory/scan_commands.h"
#include "inventory/scanner.h"
#include "library/fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBundles = 5000;
constexpr int kLargeBundles = 5;
constexpr int kFilesPerLargeBundle = 2000;

struct NullSink final : core::EventSink {
  void emit(const std::string&, const core::Json&) override {}
};

// The tree and an application whose layout is rooted in it, built once.
struct Tree {
  Tree() {
    platform.layout = platform::macos_layout(dir.path(), std::nullopt);
    platform.layout.app_data = dir / "appdata";
    platform.layout.exe_dir.reset();
    // A login shell whose profile takes 100 ms, as a light one does (a heavy one takes over a
    // second), and that knows no `moduleinfotool`.
    platform.layout.login_shell = dir / "login-shell";
    test::write_script(platform.layout.login_shell, "sleep 0.1\n");
    platform.identity = std::make_unique<test::FixedIdentity>("Bench", "Mac14,3");
    const fs::path vst3 = dir / "Library/Audio/Plug-Ins/VST3";
    for (int i = 0; i < kBundles; ++i) {
      const std::string name = "Plugin" + std::to_string(i);
      const fs::path bundle = vst3 / ("Vendor" + std::to_string(i % 50)) / (name + ".vst3");
      test::BundleBuilder(bundle)
          .plist({{"CFBundleIdentifier", "com.bench." + name}, {"CFBundleShortVersionString", "1.2." + std::to_string(i)},
                  {"NSHumanReadableCopyright", "\u00A9 2024 Bench Audio. All rights reserved."}},
                 i % 2 ? test::PlistForm::Binary : test::PlistForm::Xml)
          .moduleinfo(test::moduleinfo_with(name, i % 3 ? "\"Fx|EQ\"" : "\"Instrument|Synth\""));
      fs::create_directories(bundle / "Contents/MacOS");
      if (i % 10 == 0) fs::create_directories(dir / "Library/Audio/Plug-Ins/Components" / (name + ".component"));
      if (i < kLargeBundles)
        for (int f = 0; f < kFilesPerLargeBundle; ++f)
          test::write_file(bundle / "Contents/Resources/Presets" / std::to_string(f % 20) / ("p" + std::to_string(f)), "x");
    }
    // Cold result once, for the warm scans.
    std::atomic<bool> never{false};
    quiet([&] { cold = inventory::scanner::run_scan(app, {}, {}, never, {.pause = std::chrono::milliseconds(0)}); });

    // For the command: signed in, the cold scan's state and paths on disk, and a cached library
    // of 10,000 plug-ins whose machine is this one.
    platform.credentials = std::make_unique<test::MemoryCredentials>();
    // The state was last submitted for this account and that machine.
    core::AuthState signed_in{"bench-token", core::Profile{"bench", "bench@example.test", "USER", "ACTIVE", "x"}};
    (void)core::auth_store::save(app, signed_in);
    (void)core::scan_state::save(app, core::ScanState{cold.new_state, core::SubmittedFor{"bench", 7}});
    (void)core::plugin_paths::save(app, core::PluginPaths{cold.new_paths, cold.new_pkg_checked});
    (void)core::cache::save(app, library_of(10000));
    // The service's machine list, which an unchanged rescan asks for: machine 7 holds every
    // plug-in of the tree.
    service.Get("/machines", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"([{"id":7,"name":"Bench","model":"Mac14,3","createdAt":"x","pluginsCount":)" +
                          std::to_string(kBundles) + "}]",
                      "application/json");
    });
    const int port = service.bind_to_any_port("127.0.0.1");
    service_thread = std::thread([this] { service.listen_after_bind(); });
    ::setenv("Varnoth_API_BASE_URL", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  }
  ~Tree() {
    service.stop();
    if (service_thread.joinable()) service_thread.join();
  }

  static core::cache::CacheData library_of(int count) {
    core::cache::CacheData library{1700000000, {{7, "Bench", "Mac14,3", {}}}, "bench"};
    for (int i = 0; i < count; ++i) {
      core::cache::Plugin p;
      p.id = i + 1;
      p.machine_id = 7;
      p.name = "Plugin " + std::to_string(i);
      p.vendor = "Vendor " + std::to_string(i % 97);
      p.version = "1.2." + std::to_string(i);
      p.plugin_type = i % 3 ? "fx" : "instrument";
      p.categories = std::vector<std::string>{i % 3 ? "EQ" : "Synth"};
      p.bundle_identifier = "com.bench.Plugin" + std::to_string(i);
      p.image_url = "https://images.example/p" + std::to_string(i) + ".png";
      p.formats = {"VST3"};
      library.machines[0].plugins.push_back(std::move(p));
    }
    return library;
  }

  // The scan writes a line per bundle to standard error; the benchmark's output stays readable.
  template <class F>
  static void quiet(F f) {
    int saved = ::dup(2);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    f();
    ::dup2(saved, 2);
    ::close(null);
    ::close(saved);
  }

  test::TempDir dir;
  platform::Platform platform;
  NullSink sink;
  app::Runtime runtime{2};
  core::AppState state;
  core::App app{platform, sink, runtime, state};
  inventory::scanner::ScanResult cold;
  httplib::Server service;
  std::thread service_thread;
};

Tree& tree() {
  static Tree t;
  return t;
}

// Every entry under the folder, depth first, with `on_bundle` for each "*.vst3" folder. Paths
// are joined as plain text, as the scan's own walk joins them.
template <class F>
void walk(const std::string& folder, F& on_bundle) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return;
  std::vector<std::pair<std::string, unsigned char>> entries;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") entries.emplace_back(std::move(n), e->d_type);
  }
  ::closedir(d);
  std::string child = folder + '/';
  const std::size_t base = child.size();
  for (const auto& [name, type] : entries) {
    if (type != DT_DIR) continue;
    child.resize(base);
    child += name;
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".vst3") == 0) on_bundle(child);
    walk(child, on_bundle);
  }
}

std::size_t read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.size();
}

// The walk that asks each bundle's change times as the rescan's reuse test does.
std::size_t stat_walk(const Tree& t) {
  std::size_t seen = 0;
  auto times = [&](const std::string& bundle) {
    struct stat st;
    for (const std::string& p : {bundle + "/Contents/Info.plist", bundle + "/Contents/MacOS", bundle})
      if (::stat(p.c_str(), &st) == 0) ++seen;
  };
  walk((t.dir / "Library/Audio/Plug-Ins/VST3").native(), times);
  return seen;
}

// The timed runs, then one more for the peak of the heap: each sample of the heap takes the
// allocator's locks, which would slow the work being timed (the more, the more it allocates).
template <class Work>
void measure(benchmark::State& state, Work work) {
  for (auto _ : state) Tree::quiet(work);
  bench::HeapPeak sampler;
  Tree::quiet(work);
  state.counters["peak_heap_MiB"] = static_cast<double>(sampler.stop()) / (1 << 20);
}

void ColdScan(benchmark::State& state) {
  Tree& t = tree();
  std::atomic<bool> never{false};
  measure(state, [&] {
    auto r = inventory::scanner::run_scan(t.app, {}, {}, never, {.pause = std::chrono::milliseconds(0)});
    benchmark::DoNotOptimize(r.changed.size());
  });
}

void MetadataWalk(benchmark::State& state) {
  Tree& t = tree();
  measure(state, [&] {
    std::size_t bytes = 0;
    auto read = [&](const std::string& bundle) {
      bytes += read_all(bundle + "/Contents/Info.plist") + read_all(bundle + "/Contents/Resources/moduleinfo.json");
    };
    walk((t.dir / "Library/Audio/Plug-Ins/VST3").native(), read);
    benchmark::DoNotOptimize(bytes);
  });
}

void WarmScan(benchmark::State& state) {
  Tree& t = tree();
  std::atomic<bool> never{false};
  const core::PluginPaths paths{t.cold.new_paths, t.cold.new_pkg_checked};
  // The engine takes its previous state over, as the command hands over the one it holds: a
  // copy is made for each run, untimed.
  core::ScanState previous;
  auto run = [&] {
    auto r = inventory::scanner::run_scan(t.app, std::move(previous), paths, never, {.pause = std::chrono::milliseconds(0)});
    benchmark::DoNotOptimize(r.from_cache);
  };
  for (auto _ : state) {
    state.PauseTiming();
    previous = core::ScanState{t.cold.new_state};
    state.ResumeTiming();
    Tree::quiet(run);
  }
  previous = core::ScanState{t.cold.new_state};
  bench::HeapPeak sampler;
  Tree::quiet(run);
  state.counters["peak_heap_MiB"] = static_cast<double>(sampler.stop()) / (1 << 20);
}

// The command and the walk take turns, so that a swing of the load meets both: each round
// times one command and, after the memory release that follows its answer has run, one walk.
// The counters give the walk's mean and the command's mean over it.
void WarmScanCommand(benchmark::State& state) {
  Tree& t = tree();
  using Clock = std::chrono::steady_clock;
  Clock::duration command{}, walked{};
  auto command_once = [&] {
    auto answer = core::detail::answer(inventory::scan_plugins(t.app, false));
    if (!answer) state.SkipWithError(answer.error().c_str());
    else benchmark::DoNotOptimize(answer->text().size());
  };
  for (auto _ : state) {
    const auto start = Clock::now();
    Tree::quiet(command_once);
    command += Clock::now() - start;
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto walk_start = Clock::now();
    benchmark::DoNotOptimize(stat_walk(t));
    walked += Clock::now() - walk_start;
    state.ResumeTiming();
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["walk_ms"] = std::chrono::duration<double, std::milli>(walked).count() / rounds;
  state.counters["x_walk"] = std::chrono::duration<double>(command) / std::chrono::duration<double>(walked);
  bench::HeapPeak sampler;
  Tree::quiet(command_once);
  state.counters["peak_heap_MiB"] = static_cast<double>(sampler.stop()) / (1 << 20);
}

void StatWalk(benchmark::State& state) {
  Tree& t = tree();
  measure(state, [&] { benchmark::DoNotOptimize(stat_walk(t)); });
}

BENCHMARK(ColdScan)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(MetadataWalk)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(WarmScan)->Unit(benchmark::kMillisecond)->Iterations(5)->MeasureProcessCPUTime();
BENCHMARK(WarmScanCommand)->Unit(benchmark::kMillisecond)->Iterations(8)->MeasureProcessCPUTime();
BENCHMARK(StatWalk)->Unit(benchmark::kMillisecond)->Iterations(5)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
