#pragma once
// The transfer server's archives, one per bundle identifier: built at most once at a time,
// shared by every request that asks for the bundle while it is built, reused while the
// bundle is unchanged and the archive younger than its lifetime, and removed from the
// temporary folder at the end of that lifetime. A build that no request waits for any more
// is stopped.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/app.h"
#include "core/plugin_paths.h"

namespace lan {

// A finished archive, open for reading: streams read it with pread, so it stays readable
// after its name is removed, for as long as one holds it.
class ArchiveFile {
 public:
  ArchiveFile(std::filesystem::path path, int fd, std::uint64_t size) : path_(std::move(path)), fd_(fd), size_(size) {}
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  std::filesystem::path path_;
  int fd_;
  std::uint64_t size_;
};

class ServedArchives : public std::enable_shared_from_this<ServedArchives> {
 public:
  using Done = std::function<void(core::Result<std::shared_ptr<const ArchiveFile>>)>;

  // A request's wait for an archive; dropping it gives the wait up.
  class Ticket {
   public:
    Ticket(std::weak_ptr<ServedArchives> owner, std::string bundle_id, std::uint64_t build)
        : owner_(std::move(owner)), bundle_id_(std::move(bundle_id)), build_(build) {}
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

   private:
    std::weak_ptr<ServedArchives> owner_;
    std::string bundle_id_;
    std::uint64_t build_;
  };

  ServedArchives(const core::App& app, std::chrono::milliseconds lifetime) : app_(app), lifetime_(lifetime) {}

  // Answers the archive of `records` through `done`: at once (on this thread) when a valid one
  // exists, else once the bundle's build ends (on the build's thread). `signature` is
  // archive::signature of the records as they are now. The ticket is empty when `done` has
  // already run.
  std::unique_ptr<Ticket> request(const std::string& bundle_id, const std::vector<core::PluginPath>& records,
                                  std::uint64_t signature, Done done);

 private:
  struct Waiter {
    Ticket* ticket;
    Done done;
  };
  struct Entry {
    std::uint64_t build = 0;  // the build's number, unique in this set
    std::uint64_t signature = 0;
    // While building:
    std::stop_source stop;
    std::vector<Waiter> waiters;
    // Once built:
    std::shared_ptr<const ArchiveFile> file;
    std::chrono::steady_clock::time_point expires;
  };

  void build(std::string bundle_id, std::vector<core::PluginPath> records, std::uint64_t build, std::stop_token stop);
  void give_up(const Ticket& ticket, const std::string& bundle_id, std::uint64_t build);
  void expire(const std::string& bundle_id, std::uint64_t build);

  core::App app_;
  std::chrono::milliseconds lifetime_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::uint64_t builds_ = 0;
};

}  // namespace lan
