// A hostile transfer archive of a few hundred bytes against the unpacker of a pull:
//   Deep     one file 2,000 folders below the archive's root (refused at its 65th folder)
//   Plugin   an ordinary bundle of 200 files in 20 folders, for comparison
// Each reports the wall time of one unpack into a fresh extract folder, the archive's size
// and the peak heap during one more, untimed unpack.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "heap_peak.h"
#include "lan/archive_fixture.h"
#include "lan/unpack.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

void write_deep(const fs::path& archive) {
  std::string name = "VST3/Foo.vst3";
  for (int i = 0; i < 2000; ++i) name += "/d";
  test::TarGz tar(archive);
  tar.file(name + "/f", "x");
  tar.finish();
}

void write_plugin(const fs::path& archive) {
  test::TarGz tar(archive);
  for (int d = 0; d < 20; ++d)
    for (int f = 0; f < 10; ++f)
      tar.file("VST3/Foo.vst3/Contents/" + std::to_string(d) + "/" + std::to_string(f), std::string(4096, 'p'));
  tar.finish();
}

void unpack(benchmark::State& state, void (*write)(const fs::path&)) {
  test::TempDir dir;
  const fs::path archive = dir / "source.tar.gz";
  write(archive);
  auto once = [&] {
    const fs::path extract = dir / "staging";
    fs::remove_all(extract);
    fs::create_directories(extract);
    return lan::unpack::unpack_archive(archive, extract, lan::unpack::room_for(1ull << 40));
  };
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = once();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(result);
  }
  bench::HeapPeak peak;
  once();
  state.counters["peak_heap_KiB"] = static_cast<double>(peak.stop()) / 1024;
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(archive));
}

void Deep(benchmark::State& state) { unpack(state, write_deep); }
void Plugin(benchmark::State& state) { unpack(state, write_plugin); }
BENCHMARK(Deep)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(Plugin)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
