// Many writers doing load-change-save on one store at once lose no update, and a reader
// never sees a half-written file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "core/cache.h"
#include "core/plugin_paths.h"
#include "core/scan_state.h"
#include "store_app.h"

namespace {

constexpr int kWriters = 8;
constexpr int kRounds = 15;

// Runs step on all writers at once and returns when every thread has finished, so what step
// captures by reference stays alive. step itself must bear concurrent calls; w is copied because
// the loop changes it while threads run.
void run_writers(const std::function<void(int writer, int round)>& step) {
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) step(w, r);
    });
  for (auto& t : threads) t.join();
}

// Distinct for each writer and round, so a lost update shows up as a missing key.
std::string key(int writer, int round) { return "w" + std::to_string(writer) + "-" + std::to_string(round); }

TEST(StoreConcurrency, LoadChangeSaveWritersLoseNoUpdate) {
  test::StoreApp s;
  std::atomic<int> failures{0};
  run_writers([&](int w, int r) {
    const std::string id = key(w, r);
    if (!core::plugin_paths::apply_scan_result(s.app(), {{id, {{"VST3", "/" + id}}}}, {}, {id}).ok()) ++failures;
    if (!core::scan_state::set_entry(s.app(), "/" + id, {static_cast<std::uint64_t>(r), {}}).ok()) ++failures;
  });
  EXPECT_EQ(failures.load(), 0);
  auto paths = core::plugin_paths::load(s.app());
  auto state = core::scan_state::load(s.app());
  // 8 writers times 15 rounds make 120 keys; one save based on a stale load would leave fewer.
  EXPECT_EQ(paths.paths.size(), static_cast<std::size_t>(kWriters * kRounds));
  EXPECT_EQ(paths.pkg_checked.size(), static_cast<std::size_t>(kWriters * kRounds));
  EXPECT_EQ(state.entries.size(), static_cast<std::size_t>(kWriters * kRounds));
}

TEST(StoreConcurrency, AHeldTurnKeepsOtherWritersOutUntilItsSave) {
  test::StoreApp s;
  namespace pp = core::plugin_paths;
  auto turn = pp::take_turn();
  // launch::async forces a real thread; a deferred call would never report timeout below. This
  // overload takes the turn itself, so it has to wait.
  auto other = std::async(std::launch::async, [&] { return pp::apply_scan_result(s.app(), {{"other", {}}}, {}, {}); });
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  ASSERT_TRUE(pp::load(s.app(), turn).ok());
  ASSERT_TRUE(pp::apply_scan_result(s.app(), {{"mine", {}}}, {}, {}, turn).ok()) << "no second take of the turn";
  // Must come before other.get(), which would otherwise wait forever for the turn held here.
  turn.unlock();
  ASSERT_TRUE(other.get().ok());
  EXPECT_EQ(pp::load(s.app()).paths.size(), 2u);
}

TEST(StoreConcurrency, AReaderSeesTheOldFileOrTheNewOneComplete) {
  test::StoreApp s;
  // One machine holds 200 plugins, so the two versions differ widely in size: 200 against 1200
  // plugins.
  auto library = [](int machines) {
    core::cache::CacheData data{static_cast<std::uint64_t>(machines), {}, "p1"};
    for (int m = 0; m < machines; ++m) {
      core::cache::MachineWithPlugins machine{m, "Mac " + std::to_string(m), "M", {}};
      for (int p = 0; p < 200; ++p) machine.plugins.push_back({.id = p, .machine_id = m, .name = "P", .plugin_type = "fx"});
      data.machines.push_back(std::move(machine));
    }
    return data;
  };
  const core::cache::CacheData small = library(1), large = library(6);
  ASSERT_TRUE(core::cache::save(s.app(), small).ok());

  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      auto r = core::cache::load(s.app(), "p1");
      // An error, an absent cache and a mixture of both versions all count as bad.
      if (!r || !r->has_value() || (**r != small && **r != large)) ++bad;
      ++reads;
    }
  });
  run_writers([&](int w, int r) { (void)core::cache::save(s.app(), (w + r) % 2 ? large : small); });
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
  // Without a single read the zero above would prove nothing.
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
