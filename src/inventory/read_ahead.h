#pragma once
// The extraction loop's first source read ahead: a few readers on the blocking pool take each
// bundle of the extraction list (as soon as the discovery adds it) and, in list order, take
// its change time and then read its module information, up to a window of bundles ahead of
// the one the loop is at. The loop still handles the bundles one after another; it only
// seldom has to wait for (or wake) a reader.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/app.h"
#include "inventory/metadata.h"

namespace inventory::scanner {

class ReadAhead {
 public:
  explicit ReadAhead(const core::App& app, std::size_t readers = 2, std::size_t window = 4096);
  // Stops the readers; what they read from then on is dropped.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next bundle of the extraction list.
  void add(const std::filesystem::path& bundle);
  // The list is complete.
  void close();

  // The loop has come to bundle i: its first source's reading (waited for as a pool reading,
  // so the extraction limit abandons it like any other reader).
  PoolReading reading(std::size_t i);
  // Bundle i's change time, taken before its reading began; known once the reading is done.
  std::uint64_t mtime(std::size_t i) const;
  // After bundle i was abandoned at the extraction limit: when its reader is still busy with
  // it, another reader takes its place, so the bundles after it are still read ahead.
  void replace_if_stuck(std::size_t i);

 private:
  struct Shared;
  static void read(const std::shared_ptr<Shared>& shared);

  const core::App& app_;
  const std::size_t readers_;
  bool started_ = false;
  std::shared_ptr<Shared> shared_;
};

}  // namespace inventory::scanner
