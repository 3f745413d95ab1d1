#include "inventory/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "inventory/scanner.h"

namespace inventory::scanner {

namespace fs = std::filesystem;

namespace {

// Sleeping readers are woken once this many bundles wait for them, not for every bundle.
constexpr std::size_t kBatch = 16;

}  // namespace

// Kept alive by every reader: a reader abandoned at the extraction limit may outlive the scan.
struct ReadAhead::Shared {
  struct Item {
    explicit Item(const fs::path& bundle) : bundle(bundle) {}
    const fs::path bundle;
    std::uint64_t mtime = 0;  // written before `done` is set
    std::promise<std::optional<PluginData>> done;
    std::atomic<bool> finished{false};
  };

  Shared(const platform::Layout& layout, std::size_t window) : layout(layout), window(window), limit(window) {}

  // The bundles a reader could take now.
  std::size_t available() const {
    const std::size_t end = std::min(items.size(), limit);
    return end > next ? end - next : 0;
  }

  const platform::Layout layout;
  const std::size_t window;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Item> items;  // grows at the back only: an item never moves
  std::size_t next = 0;    // the next item a reader takes
  std::size_t limit;       // readers take only the items before this one
  std::size_t sleeping = 0;
  bool complete = false;
  bool stopped = false;
};

ReadAhead::ReadAhead(const core::App& app, std::size_t readers, std::size_t window)
    : app_(app), readers_(readers), shared_(std::make_shared<Shared>(app.layout(), std::max<std::size_t>(window, 1))) {}

ReadAhead::~ReadAhead() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopped = true;
  shared_->wake.notify_all();
}

void ReadAhead::add(const fs::path& bundle) {
  if (!started_) {
    started_ = true;
    for (std::size_t r = 0; r < readers_; ++r) app_.executor.spawn_blocking([shared = shared_] { read(shared); });
  }
  Shared& s = *shared_;
  std::lock_guard lock(s.mutex);
  s.items.emplace_back(bundle);
  if (s.sleeping > 0 && s.available() >= kBatch) s.wake.notify_all();
}

void ReadAhead::close() {
  std::lock_guard lock(shared_->mutex);
  shared_->complete = true;
  shared_->wake.notify_all();
}

void ReadAhead::read(const std::shared_ptr<Shared>& shared) {
  Shared& s = *shared;
  for (;;) {
    Shared::Item* item;
    {
      std::unique_lock lock(s.mutex);
      while (!s.stopped && s.available() == 0 && !(s.complete && s.next >= s.items.size())) {
        ++s.sleeping;
        s.wake.wait(lock);
        --s.sleeping;
      }
      if (s.stopped || s.available() == 0) return;
      item = &s.items[s.next++];
    }
    std::optional<PluginData> data;
    try {
      // The time before the reading: a change made meanwhile shows at the next scan.
      item->mtime = bundle_time(s.layout, item->bundle);
      data = read_moduleinfo_source(item->bundle);
    } catch (...) {
      data.reset();
    }
    item->done.set_value(std::move(data));
    item->finished.store(true, std::memory_order_release);
  }
}

PoolReading ReadAhead::reading(std::size_t i) {
  Shared& s = *shared_;
  std::lock_guard lock(s.mutex);
  s.limit = std::max(s.limit, i + s.window);
  const std::size_t ready = s.available();
  if (s.sleeping > 0 && ready > 0 && (s.next <= i || ready >= kBatch)) s.wake.notify_all();
  return PoolReading(s.items[i].done.get_future());
}

std::uint64_t ReadAhead::mtime(std::size_t i) const {
  std::lock_guard lock(shared_->mutex);
  return shared_->items[i].mtime;
}

void ReadAhead::replace_if_stuck(std::size_t i) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->items[i].finished.load(std::memory_order_acquire)) return;
  }
  app_.executor.spawn_blocking([shared = shared_] { read(shared); });
}

}  // namespace inventory::scanner
