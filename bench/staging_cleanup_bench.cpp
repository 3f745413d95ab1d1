// The start-up clean-up of the temporary folder with an old tree of 150,000 files planted in it
// (150 folders of 1,000 empty files, named as a pull's staging folder and ten minutes old):
//   CleanUp    the clean-up itself, which the setup step used to run on the main thread
//   SetupStep  the setup step until it returns, after which commands are delivered; the tree
//              is then removed on the blocking pool (waited for, untimed)
// Run it inside the test session (`scripts/test-session.sh`): the setup step creates the
// multicast DNS responder.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <list>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/runtime.h"
#include "app/setup.h"
#include "core/app.h"
#include "lan/transfer_client.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 150;
constexpr int kFilesPerFolder = 1000;

struct NullSink final : core::EventSink {
  void emit(const std::string&, const core::Json&) override {}
};

// The planted tree, ten minutes and more old.
fs::path plant(const fs::path& temp) {
  const fs::path top = temp / "varnoth-aaaaaaaa-0000-4000-8000-000000000001";
  for (int d = 0; d < kFolders; ++d) {
    const fs::path folder = top / std::to_string(d);
    fs::create_directories(folder);
    for (int f = 0; f < kFilesPerFolder; ++f) {
      int fd = ::open((folder / std::to_string(f)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) throw std::runtime_error("cannot plant the tree");
      ::close(fd);
    }
  }
  const timespec old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
  ::utimensat(AT_FDCWD, top.c_str(), old, 0);
  return top;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void CleanUp(benchmark::State& state) {
  test::TempDir dir;
  for (auto _ : state) {
    const fs::path top = plant(dir.path());
    const auto start = Clock::now();
    lan::transfer_client::cleanup_orphan_staging(dir.path(), std::time(nullptr));
    state.SetIterationTime(seconds_since(start));
    if (fs::exists(top)) state.SkipWithError("the tree stayed");
  }
}
BENCHMARK(CleanUp)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void SetupStep(benchmark::State& state) {
  test::TempDir dir;
  platform::Platform platform;
  platform.layout.temp_dir = dir.path();
  NullSink sink;
  // Outlive the runtime, whose tasks the setup step hands them to.
  std::list<core::AppState> states;
  std::list<core::App> apps;
  app::Runtime runtime(2);
  for (auto _ : state) {
    const fs::path top = plant(dir.path());
    core::App& app = apps.emplace_back(platform, sink, runtime, states.emplace_back());
    const auto start = Clock::now();
    if (!app::setup(app).ok()) state.SkipWithError("the setup step failed");
    state.SetIterationTime(seconds_since(start));
    while (fs::exists(top)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
BENCHMARK(SetupStep)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
