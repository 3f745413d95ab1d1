#include "lan/served_archives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "lan/archive.h"

namespace lan {
namespace {

namespace fs = std::filesystem;

void log(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

std::string new_archive_name() {
  return fmt::format("varnoth-server-{}.tar.gz", boost::uuids::to_string(boost::uuids::random_generator()()));
}

// Runs the archives' removals after their delay, on one thread for the whole process, so
// that an archive goes at its time even after its server has stopped.
class DelayedRemoval {
 public:
  static DelayedRemoval& instance() {
    static auto* removal = new DelayedRemoval;  // lives to the end of the process
    return *removal;
  }
  void schedule(std::chrono::milliseconds delay, std::function<void()> work) {
    auto timer = std::make_shared<boost::asio::steady_timer>(io_, delay);
    timer->async_wait([timer, work = std::move(work)](const boost::system::error_code&) { work(); });
  }

 private:
  DelayedRemoval() : work_(io_.get_executor()), thread_([this] { io_.run(); }) { thread_.detach(); }
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace

ArchiveFile::~ArchiveFile() { ::close(fd_); }

ServedArchives::Ticket::~Ticket() {
  if (auto owner = owner_.lock()) owner->give_up(*this, bundle_id_, build_);
}

std::unique_ptr<ServedArchives::Ticket> ServedArchives::request(const std::string& bundle_id,
                                                                const std::vector<core::PluginPath>& records,
                                                                std::uint64_t signature, Done done) {
  std::unique_lock lock(mutex_);
  auto it = entries_.find(bundle_id);
  if (it != entries_.end() && it->second.file) {
    if (it->second.signature == signature && std::chrono::steady_clock::now() < it->second.expires) {
      auto file = it->second.file;
      lock.unlock();
      done(std::move(file));
      return nullptr;
    }
    // Changed or too old: its file stays until its removal, for the streams that read it.
    entries_.erase(it);
    it = entries_.end();
  }
  if (it == entries_.end()) {
    Entry entry;
    entry.build = ++builds_;
    entry.signature = signature;
    it = entries_.emplace(bundle_id, std::move(entry)).first;
    app_.executor.spawn_blocking([self = shared_from_this(), bundle_id, records, build = it->second.build,
                                  stop = it->second.stop.get_token()]() mutable {
      self->build(std::move(bundle_id), std::move(records), build, std::move(stop));
    });
  }
  // A build under way is shared even when the bundle changed meanwhile: the next request
  // after it sees the change.
  auto ticket = std::make_unique<Ticket>(weak_from_this(), bundle_id, it->second.build);
  it->second.waiters.push_back({ticket.get(), std::move(done)});
  return ticket;
}

void ServedArchives::build(std::string bundle_id, std::vector<core::PluginPath> records, std::uint64_t build,
                           std::stop_token stop) {
  fs::path path = app_.layout().temp_dir / new_archive_name();
  core::Result<std::shared_ptr<const ArchiveFile>> result = core::err("");
  auto size = archive::build_plugin_archive(path, records, bundle_id, app_.layout(), stop);
  if (!size.ok()) {
    result = core::err(size.error());
  } else {
    log(fmt::format("[transfer-server] packed {} → {} ({} bytes)\n", bundle_id, path.string(), *size));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
      // The announced length is the opened file's own size, so it always matches the body.
      result = std::make_shared<const ArchiveFile>(path, fd, static_cast<std::uint64_t>(st.st_size));
    } else {
      result = core::err(fmt::format("open tar for stream: {}", std::strerror(errno)));
      if (fd >= 0) ::close(fd);
    }
  }

  std::vector<Waiter> waiters;
  bool wanted = false;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(bundle_id);
    if (it != entries_.end() && it->second.build == build) {
      wanted = true;
      waiters = std::move(it->second.waiters);
      if (result.ok()) {
        it->second.file = result.value();
        it->second.expires = std::chrono::steady_clock::now() + lifetime_;
      } else {
        entries_.erase(it);
      }
    }
  }
  if (result.ok() && !wanted) {
    // Finished just as its last request gave it up.
    std::error_code ignored;
    fs::remove(path, ignored);
  } else if (result.ok()) {
    DelayedRemoval::instance().schedule(lifetime_, [owner = weak_from_this(), bundle_id, build, path] {
      if (auto self = owner.lock()) self->expire(bundle_id, build);
      std::error_code ignored;
      fs::remove(path, ignored);
    });
  }
  for (auto& waiter : waiters) waiter.done(result);
}

void ServedArchives::give_up(const Ticket& ticket, const std::string& bundle_id, std::uint64_t build) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(bundle_id);
  if (it == entries_.end() || it->second.build != build || it->second.file) return;
  auto& waiters = it->second.waiters;
  std::erase_if(waiters, [&](const Waiter& w) { return w.ticket == &ticket; });
  if (!waiters.empty()) return;
  // Nobody waits any more: the build stops, and a later request starts afresh.
  it->second.stop.request_stop();
  entries_.erase(it);
}

void ServedArchives::expire(const std::string& bundle_id, std::uint64_t build) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(bundle_id);
  if (it != entries_.end() && it->second.build == build) entries_.erase(it);
}

}  // namespace lan
