// The checked install of a bundle of many small files (1 KiB each, 100 to a folder), pulled
// from a peer on loopback and installed by the administrator step run directly as root
// (`Pull`), beside what a plain copy of the same tree costs on the same machine: `tar -xzf` of
// the archive, `cp -R` of the unpacked tree and `sha256sum` of every copied file (`Plain`).
// Each is timed for 3,000 and 30,000 files; `Pull` reports `bound_ms`, 1 s plus 4 times the
// plain copy's mean measured just before it, which a pull should stay within.
// Run as root inside the test session (the pull's peer listens on 127.0.0.1):
//   dbus-run-session -- bash scripts/test-session.sh build/bench/checked_install_bench

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "lan/archive_fixture.h"
#include "lan/pull_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::string kId = "com.vendor.many";

void write_bundle(const fs::path& archive, int files) {
  test::TarGz tar(archive);
  tar.file("VST3/Many.vst3/Contents/Info.plist", test::info_plist(kId));
  for (int i = 0; i < files; ++i)
    tar.file("VST3/Many.vst3/Contents/Resources/" + std::to_string(i / 100) + "/preset-" + std::to_string(i) + ".bin",
             std::string(1024, static_cast<char>('a' + i % 26)));
  tar.finish();
}

struct Fixture {
  test::TempDir dir;
  fs::path archive = dir / "served.tar.gz";
  explicit Fixture(int files) { write_bundle(archive, files); }
};

Fixture& fixture(int files) {
  static std::map<int, std::unique_ptr<Fixture>> made;
  auto& slot = made[files];
  if (!slot) slot = std::make_unique<Fixture>(files);
  return *slot;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The plain unpack, copy and digest of the archive's tree; its mean per size, for `Pull`.
std::map<int, double>& plain_means() {
  static std::map<int, double> means;
  return means;
}

void Plain(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  Fixture& f = fixture(files);
  const fs::path out = f.dir / "plain";
  const std::string q = "'" + out.string() + "'";
  const std::string run = "mkdir -p " + q + "/x && tar -xzf '" + f.archive.string() + "' -C " + q + "/x && cp -R " + q +
                          "/x " + q + "/y && find " + q + "/y -type f -exec sha256sum {} + > /dev/null";
  double total = 0;
  for (auto _ : state) {
    fs::remove_all(out);
    const auto start = std::chrono::steady_clock::now();
    if (std::system(run.c_str()) != 0) state.SkipWithError("the plain copy failed");
    const double took = seconds_since(start);
    state.SetIterationTime(took);
    total += took;
  }
  fs::remove_all(out);
  plain_means()[files] = total / static_cast<double>(state.iterations());
}

void Pull(benchmark::State& state) {
  if (::geteuid() != 0) {
    state.SkipWithError("runs the administrator step as root");
    return;
  }
  const int files = static_cast<int>(state.range(0));
  Fixture& f = fixture(files);
  test::TestPeer peer;
  peer.serve_file(f.archive);
  for (auto _ : state) {
    test::PullApp app;
    app.sign_in();
    const auto start = std::chrono::steady_clock::now();
    auto outcome = lan::transfer_client::pull_plugin(app.app(), "127.0.0.1", static_cast<std::uint16_t>(peer.port), kId);
    state.SetIterationTime(seconds_since(start));
    if (!outcome.ok() || !std::get_if<lan::transfer_client::PullResult>(&outcome->value))
      state.SkipWithError(outcome.ok() ? "the installation failed" : outcome.error().c_str());
  }
  if (auto plain = plain_means().find(files); plain != plain_means().end())
    state.counters["bound_ms"] = (1.0 + 4 * plain->second) * 1000;
}

BENCHMARK(Plain)->Arg(3000)->Arg(30000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Pull)->Arg(3000)->Arg(30000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
