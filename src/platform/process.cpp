#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/os_error.h"
#include "platform/utf8.h"

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { close(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// A pipe whose ends are not inherited by children started later.
int make_pipe(Pipe& p) {
  int fds[2];
#ifdef __linux__
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
#else
  if (::pipe(fds) != 0) return errno;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  p.read = Fd(fds[0]);
  p.write = Fd(fds[1]);
  return 0;
}

// What the child starts with: default signal dispositions, nothing blocked, and no
// descriptors of this process besides its standard streams.
class SpawnSetup {
 public:
  explicit SpawnSetup(bool own_process_group) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setsigmask(&attr_, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (own_process_group) {
      flags |= POSIX_SPAWN_SETPGROUP;
      posix_spawnattr_setpgroup(&attr_, 0);
    }
#ifdef __APPLE__
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    posix_spawnattr_setflags(&attr_, flags);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void redirect(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }
  void inherit_standard_streams() {
#ifdef __APPLE__
    for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addinherit_np(&actions_, fd);
#endif
  }
  void close_other_descriptors() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
#endif
  }
  void change_directory(const std::filesystem::path& dir) {
    posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str());
  }

  // The system's error number when the program cannot be started.
  int spawn(const std::vector<std::string>& argv, pid_t& pid) {
    if (argv.empty() || argv[0].empty()) return ENOENT;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return posix_spawnp(&pid, args[0], &actions_, &attr_, args.data(), environ);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Writing to a pipe whose reader has gone must fail with EPIPE instead of raising SIGPIPE.
class NoSigpipe {
 public:
#ifdef F_SETNOSIGPIPE
  explicit NoSigpipe(int fd) { ::fcntl(fd, F_SETNOSIGPIPE, 1); }
#else
  explicit NoSigpipe(int) {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~NoSigpipe() {
    if (!was_pending_) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      timespec zero{};
      while (sigtimedwait(&pipe_only, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t previous_;
  bool was_pending_ = false;
#endif
};

void read_some(Fd& fd, std::string& into) {
  char chunk[65536];
  ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
  if (n > 0) {
    into.append(chunk, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    fd.close();
  }
}

// Reaps the child: its wait status, or none while it still runs (`block` false). A child
// that is already gone counts as ended by a signal.
std::optional<int> reap(pid_t pid, bool block) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  if (r < 0) return W_EXITCODE(0, SIGKILL);
  return status;
}

void kill_child(pid_t pid) {
  ::kill(-pid, SIGKILL);  // its process group: whatever it started goes too
  ::kill(pid, SIGKILL);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  Pipe in, out, err;
  for (Pipe* p : {&in, &out, &err}) {
    if (int e = make_pipe(*p)) {
      result.start_error = os_error_text(e);
      return result;
    }
  }

  SpawnSetup setup(/*own_process_group=*/true);
  setup.redirect(in.read.get(), 0);
  setup.redirect(out.write.get(), 1);
  setup.redirect(err.write.get(), 2);
  setup.close_other_descriptors();
  if (options.cwd) setup.change_directory(*options.cwd);
  pid_t pid = -1;
  if (int e = setup.spawn(argv, pid)) {
    result.start_error = os_error_text(e);
    return result;
  }
  result.started = true;
  in.read.close();
  out.write.close();
  err.write.close();

  std::optional<Clock::time_point> deadline;
  if (options.timeout) deadline = Clock::now() + *options.timeout;
  auto remaining_ms = [&]() -> int {
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
  };

  const std::string& input = options.stdin_data;
  std::size_t written = 0;
  if (input.empty()) {
    in.write.close();
  } else {
    ::fcntl(in.write.get(), F_SETFL, ::fcntl(in.write.get(), F_GETFL) | O_NONBLOCK);
  }
  NoSigpipe no_sigpipe(in.write.get());

  while (in.write.open() || out.read.open() || err.read.open()) {
    int wait_ms = remaining_ms();
    if (deadline && wait_ms == 0) {
      result.timed_out = true;
      break;
    }
    pollfd fds[3];
    Fd* owners[3];
    nfds_t n = 0;
    auto watch = [&](Fd& fd, short events) {
      if (!fd.open()) return;
      fds[n] = {fd.get(), events, 0};
      owners[n++] = &fd;
    };
    watch(out.read, POLLIN);
    watch(err.read, POLLIN);
    watch(in.write, POLLOUT);
    int ready = ::poll(fds, n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      kill_child(pid);
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (owners[i] == &out.read) {
        read_some(out.read, result.out);
      } else if (owners[i] == &err.read) {
        read_some(err.read, result.err);
      } else {
        std::size_t chunk = std::min<std::size_t>(input.size() - written, 65536);
        ssize_t w = ::write(in.write.get(), input.data() + written, chunk);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (written == input.size() || (w < 0 && errno != EINTR && errno != EAGAIN)) in.write.close();
      }
    }
  }
  in.write.close();
  out.read.close();
  err.read.close();

  // The streams are closed; with a deadline the child still gets no more than its time.
  std::optional<int> status;
  if (deadline && !result.timed_out) {
    auto pause = std::chrono::milliseconds(1);
    while (!(status = reap(pid, false))) {
      if (Clock::now() >= *deadline) {
        result.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, *deadline - Clock::now()));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
  if (result.timed_out) kill_child(pid);
  if (!status) status = reap(pid, true);

  if (!result.timed_out && WIFEXITED(*status)) result.exit_code = WEXITSTATUS(*status);
  return result;
}

namespace {

// At most this much of a failed program's error output becomes the call's error text.
constexpr std::size_t kErrorTextLimit = 2000;

// Passes what arrives on `from` to this process's standard error until every writer is gone.
void pass_on(Fd& from, std::string* keep) {
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(from.get(), chunk, sizeof chunk)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return;
      break;
    }
    [[maybe_unused]] ssize_t w = ::write(2, chunk, static_cast<std::size_t>(n));
    if (keep && keep->size() < kErrorTextLimit) keep->append(chunk, static_cast<std::size_t>(n));
  }
  from.close();
}

std::string failure_text(const std::string& program, int status, const std::string& output) {
  std::string text(trim_whitespace(lossy_utf8(output.substr(0, kErrorTextLimit))));
  if (!text.empty()) return text;
  if (WIFEXITED(status)) return program + " failed with exit status " + std::to_string(WEXITSTATUS(status));
  return program + " was ended by signal " + std::to_string(WTERMSIG(status));
}

}  // namespace

core::Status spawn_detached(const std::vector<std::string>& argv, std::chrono::milliseconds settle) {
  Pipe err;
  if (int e = make_pipe(err)) return core::err(os_error_text(e));
  SpawnSetup setup(/*own_process_group=*/false);
  setup.inherit_standard_streams();
  setup.redirect(err.write.get(), 2);
  setup.close_other_descriptors();
  pid_t pid = -1;
  if (int e = setup.spawn(argv, pid)) return core::err(os_error_text(e));
  err.write.close();

  // Until it ends or its time is up, what it writes to its error output is kept (and passed on).
  std::string output;
  std::optional<int> status;
  const auto deadline = Clock::now() + settle;
  ::fcntl(err.read.get(), F_SETFL, ::fcntl(err.read.get(), F_GETFL) | O_NONBLOCK);
  while (!(status = reap(pid, false))) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    if (err.read.open()) {
      pollfd p{err.read.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 20))) > 0) pass_on(err.read, &output);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 20)));
    }
  }
  if (err.read.open()) pass_on(err.read, &output);  // what it wrote before it ended

  // Still running, or something it started still holds its error output: the rest is passed
  // on, and the child reaped, by a thread that ends with them.
  if (!status || err.read.open()) {
    ::fcntl(err.read.get(), F_SETFL, ::fcntl(err.read.get(), F_GETFL) & ~O_NONBLOCK);
    try {
      std::thread([pid, reaped = status.has_value(), from = std::move(err.read)]() mutable {
        if (from.open()) pass_on(from, nullptr);
        if (!reaped) reap(pid, true);
      }).detach();
    } catch (const std::system_error&) {
      // No thread to wait with: the child still runs and is reaped when this process ends.
    }
  }
  if (!status || (WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) return {};
  return core::err(failure_text(argv[0], *status, output));
}

}  // namespace platform
