#include "lan/transfer_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <system_error>

#include "api/client.h"
#include "api/transfer.h"
#include "core/auth_store.h"
#include "core/log_text.h"
#include "lan/identity.h"
#include "lan/own_tree.h"
#include "lan/unpack.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/utf8.h"

namespace fs = std::filesystem;

namespace lan::transfer_client {
namespace {

constexpr long kChunkBuffer = 256 * 1024;
constexpr std::size_t kErrorBodyLimit = 1024 * 1024;
constexpr std::time_t kOrphanAge = 600;

constexpr const char* kNotFound = "Staging directory не найдена — staging был очищен. Повторите Pull с начала.";
constexpr const char* kDamaged = "Staging повреждена. Повторите Pull с начала.";
constexpr const char* kNothingStaged = "Staging не содержит файлов плагина. Повторите Pull с начала.";
constexpr const char* kNoPluginFolders = "archive contains no recognized plugin folders";

// The staging folders this process kept after a recoverable failure: the only ones a retry
// accepts.
struct KeptFolders {
  std::mutex mutex;
  std::set<std::string> paths;
};
KeptFolders& kept_folders() {
  static KeptFolders kept;
  return kept;
}
void remember_kept(const std::string& path) {
  std::lock_guard lock(kept_folders().mutex);
  kept_folders().paths.insert(path);
}
void forget_kept(const std::string& path) {
  std::lock_guard lock(kept_folders().mutex);
  kept_folders().paths.erase(path);
}
bool is_kept(const std::string& path) {
  std::lock_guard lock(kept_folders().mutex);
  return kept_folders().paths.count(path) != 0;
}

std::string new_staging_name() {
  static std::mutex mutex;
  static boost::uuids::random_generator generator;
  std::lock_guard lock(mutex);
  return "varnoth-" + boost::uuids::to_string(generator());
}

bool valid_target_ip(const std::string& ip) {
  in_addr address{};
  return ::inet_pton(AF_INET, ip.c_str(), &address) == 1 && address.s_addr != 0;
}

bool has_control_byte(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::string mib(std::uint64_t bytes) { return unpack::mib_text(bytes); }

std::string no_space(std::uint64_t need, std::uint64_t avail) {
  return fmt::format("Недостаточно места на диске. Требуется ~{}, доступно {}.", mib(need), mib(avail));
}

std::string no_files(std::uint64_t need, std::uint64_t avail) {
  return fmt::format("Недостаточно места на диске для файлов. Требуется {} файлов и папок, доступно {}.", need, avail);
}

// What a pull may write on the staging volume that holds `folder`: the free space its query
// reported (`avail`, asked after `since` was taken), else the file system's own count, less
// the volume's reserve and what other pulls write there meanwhile.
std::optional<unpack::Room> staging_room(unpack::Mark since, std::optional<std::uint64_t> avail,
                                         const fs::path& folder) {
  return avail ? unpack::room_for(*avail, std::move(since)) : unpack::room(folder);
}

struct Easy {
  api::Transfer owned;
  CURL* handle = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  // The client's own error text for a failed transfer.
  std::string text(CURLcode code) const { return error[0] ? std::string(error) : curl_easy_strerror(code); }
};

// The application's one request set-up, narrowed for a peer on the LAN: plain http, no
// redirect, never through a proxy; no User-Agent is sent.
core::Status prepare(Easy& easy, const std::string& url, std::chrono::milliseconds limit) {
  easy.owned = api::new_transfer(url, limit);
  easy.handle = easy.owned.get();
  if (!easy.handle) return core::err("out of memory");
  CURL* h = easy.handle;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, easy.error);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  return {};
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The streamed download of the archive into the staging folder. Once the answer has begun, a
// body that brings no byte for the stall limit ends the download, and the archive may not take
// the staging volume's reserve.
class Download {
 public:
  Download(const core::App& app, fs::path file, std::chrono::milliseconds stall)
      : app_(app), file_(std::move(file)), stall_(stall) {}
  ~Download() {
    if (fd_ >= 0) ::close(fd_);
  }

  static size_t on_data(char* data, size_t size, size_t count, void* self) {
    return static_cast<Download*>(self)->data(data, size * count);
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Download*>(self)->stalled() ? 1 : 0;
  }

  // Runs the transfer; the archive file is complete and closed when it succeeds.
  core::Status run(Easy& easy) {
    curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy.handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy.handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy.handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy.handle, CURLOPT_BUFFERSIZE, kChunkBuffer);
    easy_ = easy.handle;
    CURLcode code = curl_easy_perform(easy.handle);
    if (failure_) return core::err(*failure_);
    if (code != CURLE_OK) {
      if (!started_) return core::err(fmt::format("Ошибка скачивания: {}", easy.text(code)));
      if (!success_status_) error_body_.clear();  // the body could not be read
      else return core::err(fmt::format("download chunk: {}", easy.text(code)));
    }
    if (!started_ && !begin()) return core::err(*failure_);
    if (!success_status_)
      return core::err(fmt::format("source returned {}: {}", api::status_with_reason(status_),
                                   platform::lossy_utf8(error_body_)));
    if (total_ > 0 && received_ != total_)
      return core::err(fmt::format("download chunk: the body ended after {} of {} bytes", received_, total_));
    if (::fsync(fd_) != 0) return core::err(fmt::format("write chunk: {}", platform::os_error_text(errno)));
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return core::err(fmt::format("write chunk: {}", platform::os_error_text(errno)));
    return {};
  }

  std::uint64_t total() const { return total_; }

 private:
  // The status line and headers are in: the status, the free space and the archive file.
  bool begin() {
    started_ = true;
    last_data_ = std::chrono::steady_clock::now();
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status_);
    success_status_ = status_ >= 200 && status_ <= 299;
    if (!success_status_) return true;
    curl_off_t length = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    total_ = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    // The archive and what it unpacks to go to the staging volume: four times the announced
    // size must be free there. The installation's own need is checked once the staged files
    // are known.
    unpack::Mark since = unpack::mark(file_.parent_path());
    auto avail = available_disk_bytes(app_.platform.tools, file_.parent_path());
    if (total_ > 0 && avail) {
      constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
      const std::uint64_t need = total_ > most / 4 ? most : total_ * 4;
      if (*avail < need) {
        failure_ = no_space(need, *avail);
        return false;
      }
    }
    room_ = staging_room(std::move(since), avail, file_.parent_path());
    if (room_ && !room_->fits(total_)) {
      failure_ = room_->refusal(total_);
      return false;
    }
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      failure_ = fmt::format("create tar file: {}", platform::os_error_text(errno));
      return false;
    }
    emit_progress(app_, "downloading", "Downloading…", 0, total_);
    return true;
  }

  // Whether `bytes` more of the archive leave the staging volume its reserve; they are then
  // counted against it.
  bool take(std::uint64_t bytes) {
    if (!room_ || room_->take(bytes)) return true;
    failure_ = room_->refusal(bytes);
    return false;
  }

  bool stalled() {
    if (!started_ || std::chrono::steady_clock::now() - last_data_ < stall_) return false;
    failure_ = fmt::format("download chunk: nothing received from the source for {} s",
                           std::chrono::duration_cast<std::chrono::seconds>(stall_).count());
    return true;
  }

  size_t data(const char* bytes, size_t size) {
    if (!started_ && !begin()) return 0;
    last_data_ = std::chrono::steady_clock::now();
    if (!success_status_) {
      if (error_body_.size() < kErrorBodyLimit)
        error_body_.append(bytes, std::min(size, kErrorBodyLimit - error_body_.size()));
      return size;
    }
    if (!take(size)) return 0;
    for (size_t written = 0; written < size;) {
      ssize_t n = ::write(fd_, bytes + written, size - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failure_ = fmt::format("write chunk: {}", platform::os_error_text(n < 0 ? errno : EIO));
        return 0;
      }
      written += static_cast<size_t>(n);
    }
    received_ += size;
    emit_progress(app_, "downloading", "Downloading…", received_, total_);
    return size;
  }

  const core::App& app_;
  fs::path file_;
  std::chrono::milliseconds stall_;
  std::chrono::steady_clock::time_point last_data_;
  std::optional<unpack::Room> room_;
  CURL* easy_ = nullptr;
  int fd_ = -1;
  bool started_ = false;
  bool success_status_ = false;
  long status_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t received_ = 0;
  std::string error_body_;
  std::optional<std::string> failure_;
};

struct Ending {
  core::Result<PullOutcome> result;
  bool keep = false;
};

// The nearest folder at or above `path` that exists.
fs::path existing_ancestor(fs::path path) {
  std::error_code ec;
  while (!fs::exists(path, ec) && path.has_relative_path()) path = path.parent_path();
  return path;
}

// The no-space message when a volume that receives items lacks the room for them, by their
// record: each is unpacked in the stream's folder (`staging::stream_folder`), from the
// checked stream (`stream_bytes`) copied there, then moved beside what it replaces before the
// old one goes. Files and folders are counted too, where the volume says how many it takes.
std::optional<std::string> lacking_space(const core::App& app, const std::vector<staging::InstallItem>& items,
                                         std::uint64_t stream_bytes) {
  struct Volume {
    fs::path probe;
    std::uint64_t need = 0;
    std::uint64_t files = 0;
  };
  std::map<dev_t, Volume> volumes;
  auto volume_of = [&](const fs::path& place) -> std::optional<dev_t> {
    fs::path probe = existing_ancestor(place.parent_path());
    struct stat st {};
    if (::stat(probe.c_str(), &st) != 0) return std::nullopt;
    Volume& volume = volumes[st.st_dev];
    if (volume.probe.empty()) volume.probe = probe;
    return st.st_dev;
  };
  if (items.empty()) return std::nullopt;
  const std::optional<dev_t> work = volume_of(staging::stream_folder(items));
  if (work) {
    volumes[*work].need += stream_bytes;
    volumes[*work].files += 2;  // the stream's folder and its copy
  }
  for (const auto& item : items) {
    const auto device = volume_of(item.destination);
    if (!device) continue;
    const std::uint64_t bytes = staging::installed_bytes(item), files = item.entries.size();
    volumes[*device].need += bytes;
    volumes[*device].files += files;
    if (work && *work != *device) {
      volumes[*work].need += bytes;
      volumes[*work].files += files;
    }
  }
  for (const auto& [device, volume] : volumes) {
    auto avail = available_disk_bytes(app.platform.tools, volume.probe);
    if (avail && *avail < volume.need) return no_space(volume.need, *avail);
    struct statvfs vfs {};
    if (::statvfs(volume.probe.c_str(), &vfs) == 0 && vfs.f_files > 0 && vfs.f_favail < volume.files)
      return no_files(volume.files, vfs.f_favail);
  }
  return std::nullopt;
}

// What is checked before the administrator step, sanitising, the stream and the installation
// commands and that step, shared by a pull and a retry. `nothing_text` is the error when the
// staged folders hold nothing to install.
Ending install_staged(const core::App& app, const staging::InstallRules& rules, const fs::path& extract,
                      const std::string& staging_path, const std::string& bundle_identifier,
                      std::vector<std::string> formats, std::uint64_t total, const char* nothing_text) {
  auto staged = staging::collect_install_items(rules, extract, formats);
  if (!staged) return {std::move(staged).take_error()};
  // Nothing to install: no prompt, and no success for nothing.
  if (staged->empty()) return {core::err(nothing_text)};
  std::set<std::string> offered;
  for (const auto& item : *staged) offered.insert(item.label);
  auto items = identity::items_of(app, std::move(*staged), bundle_identifier);
  if (!items) return {std::move(items).take_error()};
  // A format whose every item was left out is not reported as installed.
  std::set<std::string> kept;
  for (const auto& item : *items) kept.insert(item.label);
  std::erase_if(formats, [&](const std::string& label) { return offered.count(label) && !kept.count(label); });
  // Room can be made without a new download.
  auto recoverable = [&](std::string message) -> Ending {
    return {PullOutcome{RecoverableInstallError{staging_path, bundle_identifier, std::move(message)}}, true};
  };
  if (auto short_of = lacking_space(app, *items, 0)) return recoverable(*short_of);

  emit_progress(app, "verifying", "Sanitizing bundles…", 0, 0);
  if (app.platform.sanitiser) staging::sanitize_staging_bundles(rules, *app.platform.sanitiser, app.platform.tools, extract);
  // What the administrator step installs is what was read, the prepared bundles read again
  // after sanitising: the bundles' identity is read once more, and anything changed since its
  // record (a size between the checks included) fails the installation.
  if (auto recorded = staging::record_prepared(rules, extract, *items); !recorded) return {std::move(recorded).take_error()};
  auto confirmed = identity::items_of(app, *items, bundle_identifier);
  if (!confirmed) return {std::move(confirmed).take_error()};
  if (confirmed->size() != items->size()) return {core::err("the staged files changed while they were checked")};
  if (auto same = staging::unchanged_since_recorded(*items); !same) return {std::move(same).take_error()};
  // Root installs from one stream of exactly what was read, and writes no more than is counted.
  // However the installation ends, the stream and the script are removed: a kept staging
  // folder keeps no second copy of its files, and a retry writes them anew.
  const fs::path staging_dir(staging_path);
  const fs::path stream_file = staging_dir / "install.tar", script_file = staging_dir / "install.sh";
  struct Written {
    std::vector<fs::path> files;
    ~Written() {
      std::error_code ec;
      for (const auto& file : files) fs::remove(file, ec);
    }
  } written{{stream_file, script_file}};
  auto room = staging_room(unpack::mark(staging_dir), available_disk_bytes(app.platform.tools, staging_dir), staging_dir);
  auto stream = staging::write_install_stream(*items, stream_file, room ? &*room : nullptr);
  if (!stream) return {std::move(stream).take_error()};
  if (auto short_of = lacking_space(app, *items, stream->size)) return recoverable(*short_of);
  auto plan = staging::plan_install(rules, *items, {stream_file, stream->size, stream->sha256});
  emit_progress(app, "installing", "Waiting for admin password…", 0, 0);
  if (!app.platform.admin) return {core::err("no administrator step on this platform")};
  auto run = staging::run_admin_install(*app.platform.admin, app.platform.tools, plan, script_file);
  if (!run) return {std::move(run).take_error()};
  if (run->status == 0) {
    emit_progress(app, "done", "Done", total, total);
    return {PullOutcome{PullResult{bundle_identifier, std::move(formats), std::move(plan.install_paths)}}};
  }
  return recoverable(run->message);
}

// Each entry is measured at the path it is installed to: the destination of its format folder,
// or for the installer-provided items, the layout root.
unpack::Bounds install_bounds(const staging::InstallRules& rules) {
  unpack::Bounds bounds;
  bounds.install_root = [rules](const std::string& top) -> std::optional<fs::path> {
    if (rules.extras && top == "Extra") return rules.root;
    return staging::format_root(rules, top);
  };
  return bounds;
}

core::Status unpack_on_blocking_pool(const core::App& app, const staging::InstallRules& rules, const fs::path& archive,
                                     const fs::path& extract) {
  unpack::Mark since = unpack::mark(extract);
  const auto room = staging_room(std::move(since), available_disk_bytes(app.platform.tools, extract), extract);
  auto promise = std::make_shared<std::promise<core::Status>>();
  auto done = promise->get_future();
  try {
    app.executor.spawn_blocking([promise, archive, extract, room, bounds = install_bounds(rules)] {
      try {
        promise->set_value(unpack::unpack_archive(archive, extract, room, bounds));
      } catch (const std::exception& e) {
        promise->set_value(core::err(fmt::format("spawn_blocking: {}", e.what())));
      }
    });
  } catch (const std::exception& e) {
    return core::err(fmt::format("spawn_blocking: {}", e.what()));
  }
  return done.get();
}

// Steps 3 to 15 of a pull, once its staging folder exists.
Ending pull_into(const core::App& app, const staging::InstallRules& rules, const fs::path& staging_dir,
                 const std::string& ip, std::uint16_t port, const std::string& bundle_identifier,
                 const std::string& profile_id, const PullLimits& limits) {
  const fs::path extract = staging_dir / "staging";
  emit_progress(app, "connecting", "Connecting to source machine…", 0, 0);

  Easy health;
  if (auto ready = prepare(health, fmt::format("http://{}:{}/health", ip, port), limits.health); !ready)
    return {core::err(fmt::format("health client init: {}", ready.error()))};
  curl_easy_setopt(health.handle, CURLOPT_WRITEFUNCTION, discard);
  if (CURLcode code = curl_easy_perform(health.handle); code != CURLE_OK) {
    std::string error = health.text(code);
    std::fprintf(stderr, "[transfer-client] health check failed for %s:%u: %s\n", ip.c_str(), port,
                 core::log_text(error).c_str());
    return {core::err(firewall_message(platform::words_for(app.platform.name), ip, port, error))};
  }
  long health_status = 0;
  curl_easy_getinfo(health.handle, CURLINFO_RESPONSE_CODE, &health_status);
  if (health_status < 200 || health_status > 299)
    return {core::err(fmt::format("Сервер на машине-источнике вернул {}. Возможно версия Varnoth на источнике "
                                  "устарела — обновите её и запустите заново.",
                                  api::status_with_reason(health_status)))};

  Easy transfer;
  std::string url = fmt::format("http://{}:{}/plugin/{}", ip, port, api::encode_path_segment(bundle_identifier));
  if (auto ready = prepare(transfer, url, limits.transfer); !ready)
    return {core::err(fmt::format("http client init: {}", ready.error()))};
  if (has_control_byte(profile_id)) return {core::err("Ошибка скачивания: the profile id is not a valid header value")};
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, ("X-Profile-Id: " + profile_id).c_str()), curl_slist_free_all);
  curl_easy_setopt(transfer.handle, CURLOPT_HTTPHEADER, headers.get());
  Download download(app, staging_dir / "source.tar.gz", limits.stall);
  if (auto fetched = download.run(transfer); !fetched) return {std::move(fetched).take_error()};

  emit_progress(app, "extracting", "Extracting archive…", 0, 0);
  if (auto unpacked = unpack_on_blocking_pool(app, rules, staging_dir / "source.tar.gz", extract); !unpacked)
    return {std::move(unpacked).take_error()};

  emit_progress(app, "verifying", "Verifying integrity…", 0, 0);
  auto formats = staging::list_formats_in_staging(rules, extract);
  if (!formats) return {std::move(formats).take_error()};
  if (formats->empty()) return {core::err(kNoPluginFolders)};
  return install_staged(app, rules, extract, staging_dir.string(), bundle_identifier, std::move(*formats),
                        download.total(), kNoPluginFolders);
}

bool is_staging_name(const std::string& name) {
  static const std::regex pattern("varnoth-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(name, pattern);
}

// The kept staging folder named by the page, as its canonical path: a direct child of the
// temporary folder with a staging name, a real folder owned by this user, kept by this process.
std::optional<fs::path> kept_staging_folder(const fs::path& temp_dir, const std::string& text) {
  fs::path path(text);
  if (!path.is_absolute() || !is_staging_name(path.filename().string())) return std::nullopt;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  std::error_code ec;
  fs::path parent = fs::canonical(path.parent_path(), ec);
  if (ec) return std::nullopt;
  fs::path temp = fs::canonical(temp_dir, ec);
  if (ec || parent != temp) return std::nullopt;
  fs::path folder = parent / path.filename();
  if (!is_kept(folder.string())) return std::nullopt;
  return folder;
}

}  // namespace

std::string firewall_message(const platform::Words& words, std::string_view ip, std::uint16_t port,
                             std::string_view error) {
  return fmt::format(
      "Не удалось подключиться к {}:{} ({}).\n"
      "\n"
      "{}\n"
      "\n"
      "На машине-источнике:\n"
      "  1. Откройте Varnoth\n"
      "  2. Перейдите на вкладку Compare\n"
      "{}\n"
      "{}\n"
      "\n"
      "Если плашки нет, проверьте: обе машины в одной Wi-Fi сети, на роутере не включена изоляция клиентов, и "
      "Varnoth запущен.",
      ip, port, error, words.source_blocked, words.source_banner_step, words.source_settings_step);
}

void emit_progress(const core::App& app, std::string_view stage, std::string_view step, std::uint64_t done,
                   std::uint64_t total) {
  try {
    app.events.emit("pull_progress", core::to_json(PullProgress{std::string(stage), std::string(step), done, total}));
  } catch (const std::exception&) {
  }
}

std::optional<std::uint64_t> parse_df_output(std::string_view output) {
  if (!platform::is_valid_utf8(output)) return std::nullopt;
  auto first_end = output.find('\n');
  if (first_end == std::string_view::npos) return std::nullopt;
  std::string_view line = output.substr(first_end + 1);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> fields;
  for (std::size_t i = 0; i < line.size();) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  if (fields.size() < 4) return std::nullopt;
  std::uint64_t blocks = 0;
  for (char c : fields[3]) {
    if (c < '0' || c > '9') return std::nullopt;
    if (blocks > (std::numeric_limits<std::uint64_t>::max() - (c - '0')) / 10) return std::nullopt;
    blocks = blocks * 10 + (c - '0');
  }
  if (fields[3].empty()) return std::nullopt;
  if (blocks > std::numeric_limits<std::uint64_t>::max() / 1024) return std::numeric_limits<std::uint64_t>::max();
  return blocks * 1024;
}

std::optional<std::uint64_t> available_disk_bytes(const platform::Tools& tools, const fs::path& path) {
  auto done = platform::run_process({tools.df, "-k", path.string()});
  if (!done.started || done.exit_code != 0) return std::nullopt;
  return parse_df_output(done.out);
}

staging::InstallRules install_rules(const core::App& app) {
  return staging::rules_for(app.platform.name, app.layout().system_prefix);
}

core::Result<PullOutcome> pull_plugin(const core::App& app, std::string target_ip, std::uint16_t target_port,
                                      std::string bundle_identifier) {
  return pull_plugin_within(app, std::move(target_ip), target_port, std::move(bundle_identifier), PullLimits{});
}

core::Result<PullOutcome> pull_plugin_within(const core::App& app, std::string target_ip, std::uint16_t target_port,
                                             std::string bundle_identifier, const PullLimits& limits) {
  // The address goes into the URLs: anything but a dotted IPv4 address could change what is asked.
  if (!valid_target_ip(target_ip))
    return core::err(fmt::format("invalid targetIp: {}", core::to_compact(core::Json(target_ip))));
  auto auth = core::auth_store::load(app);
  if (!auth.profile) return core::err("not authenticated");
  if (!auth.token) return core::err("no token");

  // The folder, and so what is pulled into it, is this user's alone in a shared temporary
  // folder.
  const fs::path staging_dir = app.layout().temp_dir / new_staging_name();
  std::error_code ec;
  fs::create_directories(staging_dir.parent_path(), ec);
  if (!ec && ::mkdir(staging_dir.c_str(), 0700) != 0) ec.assign(errno, std::generic_category());
  if (ec) return core::err(fmt::format("mkdir staging: {}", ec.message()));
  if (::mkdir((staging_dir / "staging").c_str(), 0700) != 0)
    return core::err(fmt::format("mkdir extract: {}", platform::os_error_text(errno)));

  const auto rules = install_rules(app);
  Ending ending = pull_into(app, rules, staging_dir, target_ip, target_port, bundle_identifier, auth.profile->id, limits);
  if (ending.keep) {
    remember_kept(fs::canonical(staging_dir, ec).string());
    std::fprintf(stderr, "[transfer-client] keeping staging for retry: %s\n", staging_dir.c_str());
  } else {
    fs::remove_all(staging_dir, ec);
  }
  return std::move(ending.result);
}

core::Result<PullOutcome> retry_install_from_staging(const core::App& app, std::string staging_path,
                                                     std::string bundle_identifier) {
  auto folder = kept_staging_folder(app.layout().temp_dir, staging_path);
  if (!folder) return core::err(kNotFound);
  const fs::path extract = *folder / "staging";
  std::error_code ec;
  if (fs::symlink_status(extract, ec).type() != fs::file_type::directory) return core::err(kDamaged);

  const auto rules = install_rules(app);
  Ending ending = [&]() -> Ending {
    auto formats = staging::list_formats_in_staging(rules, extract);
    if (!formats) return {std::move(formats).take_error()};
    if (formats->empty()) return {core::err(kNothingStaged)};
    return install_staged(app, rules, extract, staging_path, bundle_identifier, std::move(*formats), 0, kNothingStaged);
  }();
  if (!ending.keep) {
    forget_kept(folder->string());
    fs::remove_all(*folder, ec);
  }
  return std::move(ending.result);
}

namespace {

// The name the transfer server gives its archives, "varnoth-server-" and a UUID: a process
// that ended before their removal leaves them behind.
bool is_served_archive(const std::string& name) {
  static const std::regex pattern("varnoth-server-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.tar\\.gz");
  return std::regex_match(name, pattern);
}

}  // namespace

void cleanup_orphan_staging(const fs::path& temp_dir, std::time_t now) {
  std::error_code ec;
  fs::directory_iterator it(temp_dir, ec);
  if (ec) return;
  int folder = ::open(temp_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  // Only this user's own entries: another account's, however open, are not looked into.
  const uid_t me = ::geteuid();
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    // Only the names this application gives: any other "varnoth-..." entry is the user's.
    const bool staging = is_staging_name(name);
    if (!staging && !is_served_archive(name)) continue;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != me) continue;
    if (st.st_mtime > now || now - st.st_mtime < kOrphanAge) continue;
    const bool folder_tree = staging && S_ISDIR(st.st_mode);
    const bool removable = folder_tree || (staging && S_ISLNK(st.st_mode)) || (!staging && S_ISREG(st.st_mode));
    if (!removable) continue;
    std::fprintf(stderr, "[transfer-client] cleaning orphan staging: %s\n", platform::lossy_utf8(path.string()).c_str());
    if (folder_tree) own_tree::remove(folder, name, me);
    else ::unlinkat(folder, name.c_str(), 0);
  }
  ::close(folder);
}

}  // namespace lan::transfer_client
