/*
 * Keeps local copies of images, one file per URL. A command turns the URL into a cache path, and a
 * missing file is fetched by download_to: it checks the URL, takes the target's lock, streams the
 * reply through libcurl's callbacks into a temporary file and renames that into place. The
 * callbacks and fetch share one Sink, where a callback notes why it stopped the transfer, since
 * libcurl's own code cannot tell these reasons apart. Files are neither refreshed nor removed here
 * once cached.
 */
#include "library/images.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "api/client.h"
#include "api/transfer.h"
#include "core/store_file.h"
#include "platform/digest.h"

namespace images {
namespace fs = std::filesystem;
namespace {

// Follows links, so a dangling link counts as absent, as does a path stat cannot examine. Anything
// else counts as present, an empty file or a folder included.
bool present(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool ends_with(const std::string& text, const char* suffix) { return text.ends_with(suffix); }

// Lower-cases ASCII only: no other character lower-cases into one of the suffixes below, so
// the result equals that of full Unicode lower-casing.
std::string extension_for(const std::string& url) {
  std::string lower = url.substr(0, url.find('?'));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ends_with(lower, ".webp")) return "webp";
  if (ends_with(lower, ".png")) return "png";
  if (ends_with(lower, ".jpg") || ends_with(lower, ".jpeg")) return "jpg";
  if (ends_with(lower, ".gif")) return "gif";
  return "bin";
}

// Lies in the target's folder so that the final rename stays within one file system. The process
// id keeps two processes apart: for "ab.png" in process 42 the name is "ab.png.42.part".
fs::path temporary_beside(const fs::path& target) {
  std::string name = target.filename().string();
  if (name.empty() || !core::is_valid_utf8(name)) name = "download";
  return target.parent_path() / fmt::format("{}.{}.part", name, ::getpid());
}

// Downloads of one target run one at a time: they share the temporary file name.
std::shared_ptr<std::mutex> target_lock(const fs::path& target) {
  static std::mutex guard;
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  // Drops locks nobody holds any more, so the map does not grow with every target ever downloaded.
  for (auto it = locks.begin(); it != locks.end();) it = it->second.expired() ? locks.erase(it) : std::next(it);
  auto& slot = locks[target.string()];
  auto held = slot.lock();
  // The map keeps only a weak reference; the returned pointer keeps the mutex alive, so the caller
  // must hold it for as long as the mutex is locked.
  if (!held) slot = held = std::make_shared<std::mutex>();
  return held;
}

// One response body streamed into the temporary file, which is created only for a
// successful status.
struct Sink {
  CURL* handle = nullptr;
  fs::path temp;
  int fd = -1;
  std::uint64_t bytes = 0;
  std::uint64_t max_bytes = 0;
  bool location = false;  // the reply whose head is coming names a redirect target
  bool bad_status = false;
  bool too_large = false;
  int write_errno = 0;

  bool open() {
    // Like every file in the application data folder, the user's own whatever the umask.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, core::store::kPrivateFileMode);
    // The mode given to open is reduced by the umask and ignored for a file that already exists,
    // such as one left by an earlier run, so it is set again here.
    if (fd >= 0 && ::fchmod(fd, core::store::kPrivateFileMode) != 0) {
      write_errno = errno;
      ::close(fd);
      fd = -1;
      ::unlink(temp.c_str());
      return false;
    }
    if (fd < 0) write_errno = errno;
    return fd >= 0;
  }
  void discard() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    ::unlink(temp.c_str());
  }
};

bool successful(long status) { return status >= 200 && status <= 299; }

// Ends the transfer once the head of an unsuccessful final reply is in, so that its body is
// never read. An interim 1xx reply and a redirect that will be followed go on.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  // With redirects the heads of several replies arrive in turn. A status line starts a new one, so
  // a Location seen in the previous reply must not count for this one.
  if (line.starts_with("HTTP/")) {
    sink.location = false;
  } else if (line == "\r\n" || line == "\n") {
    // The blank line ends the head, when both status and Location are known. A 302 with Location
    // goes on; a 302 without it, a 304 or a 404 stops here.
    long status = 0;
    curl_easy_getinfo(sink.handle, CURLINFO_RESPONSE_CODE, &status);
    const bool interim = status >= 100 && status <= 199;
    const bool redirect = status >= 300 && status <= 399 && sink.location;
    if (!successful(status) && !interim && !redirect) {
      sink.bad_status = true;
      // A count other than n makes libcurl abort with a write error; the flag set before it lets
      // fetch report the status instead.
      return 0;
    }
  } else if (line.size() >= 9 && ::strncasecmp(line.data(), "location:", 9) == 0) {
    sink.location = true;
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink.fd < 0) {
    long status = 0;
    curl_easy_getinfo(sink.handle, CURLINFO_RESPONSE_CODE, &status);
    if (!successful(status)) {
      sink.bad_status = true;
      return 0;
    }
    if (!sink.open()) return 0;
  }
  sink.bytes += n;
  // Counted before writing, so the file never grows past the limit, even when the reply announces
  // no length. A body of exactly max_bytes passes.
  if (sink.bytes > sink.max_bytes) {
    sink.too_large = true;
    return 0;
  }
  for (std::size_t done = 0; done < n;) {
    // write may take only part of the data; the loop continues from what was done.
    ssize_t w = ::write(sink.fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      sink.write_errno = errno;
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  return n;
}

// The URL must parse and name http or https, as for the HTTP client of the cloud service.
core::Status check_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  // The flag lets unknown schemes parse, so that they reach the scheme check below and get the
  // error naming the URL.
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return core::err(api::kBuilderError);
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return core::err(api::kBuilderError);
  // Copied because libcurl owns the string until curl_free.
  std::string s = scheme;
  curl_free(scheme);
  if (s != "http" && s != "https") return core::err(fmt::format("{} for url ({})", api::kBuilderError, url));
  return {};
}

std::string too_large_text(std::uint64_t max_bytes) {
  return fmt::format("image larger than {} bytes", max_bytes);
}

// The request goes out with the application's one HTTP setup, and nothing of the service's
// own (no User-Agent of the application, no token, no other header).
core::Status fetch(const std::string& url, Sink& sink, const Limits& limits) {
  api::Transfer handle = api::new_transfer(url, limits.timeout);
  if (!handle) return core::err(api::kBuilderError);
  CURL* h = handle.get();
  sink.handle = h;
  sink.max_bytes = limits.max_bytes;
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

  // Comes first because an abort in a callback leaves only a write error in rc. A redirect status
  // with another failure, such as too many redirects, falls through to the switch.
  if (status != 0 && !successful(status) && (rc == CURLE_OK || sink.bad_status))
    return core::err(api::http_status_text(status));
  if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) return core::err(too_large_text(limits.max_bytes));
  // Must precede the switch, whose default would report a full disk as a body error.
  if (sink.write_errno != 0) return core::err(core::store::os_error_text(sink.write_errno));
  switch (rc) {
    case CURLE_OK:
      return {};
    case CURLE_URL_MALFORMAT:
      return core::err(api::kBuilderError);
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return core::err(fmt::format("{} for url ({})", api::kRedirectError, url));
    default:
      // A failure once the reply's head has arrived concerns its body.
      if (status != 0) return core::err(api::kBodyError);
      return core::err(fmt::format("{} for url ({})", api::kSendError, url));
  }
}

}  // namespace

core::Result<fs::path> cache_path(const core::App& app, const std::string& url) {
  auto data = app.layout().app_data_dir();
  if (!data) return std::move(data).take_error();
  fs::path folder = *data / "images";
  if (auto made = core::store::make_private_folder(folder); !made) return std::move(made).take_error();
  // The digest covers the whole URL, query included, so "a.png?v=1" and "a.png?v=2" get separate
  // files.
  return folder / (platform::sha256_hex(url) + "." + extension_for(url));
}

core::Status download_to(const std::string& url, const fs::path& target, const Limits& limits) {
  // An existing target succeeds without the URL being checked or a lock taken.
  if (present(target)) return {};
  if (auto checked = check_url(url); !checked) return checked;

  // Declared before the guard, so it is destroyed after it and the mutex outlives its unlocking.
  auto lock = target_lock(target);
  std::lock_guard turn(*lock);
  if (present(target)) return {};  // another download of this target finished meanwhile

  Sink sink;
  sink.temp = temporary_beside(target);
  core::Status fetched = fetch(url, sink, limits);
  // A successful reply with an empty body may never reach on_body; the file is then created here,
  // so that the rename has a source.
  if (fetched && sink.fd < 0 && !sink.open()) fetched = core::err(core::store::os_error_text(sink.write_errno));
  if (!fetched) {
    sink.discard();
    return fetched;
  }
  ::close(sink.fd);
  sink.fd = -1;
  // The rename puts the finished file in place in one step, so nobody finds a partial image at the
  // target.
  if (::rename(sink.temp.c_str(), target.c_str()) == 0) return {};
  // Saved first, as unlink may change errno.
  int rename_errno = errno;
  ::unlink(sink.temp.c_str());
  if (present(target)) return {};
  return core::err(core::store::os_error_text(rename_errno));
}

std::optional<std::string> get_cached_image_path(const core::App& app, std::string url) {
  if (url.empty()) return std::nullopt;
  auto path = cache_path(app, url);
  if (!path || !present(*path)) return std::nullopt;
  std::string text = path->string();
  if (!core::is_valid_utf8(text)) return std::nullopt;
  return text;
}

core::Result<std::string> cache_image_for_url(const core::App& app, std::string url) {
  if (url.empty()) return core::err("empty url");
  auto path = cache_path(app, url);
  if (!path) return std::move(path).take_error();
  if (!present(*path)) {
    if (auto downloaded = download_to(url, *path); !downloaded) return std::move(downloaded).take_error();
  }
  std::string text = path->string();
  if (!core::is_valid_utf8(text)) return core::err("invalid path");
  return text;
}

std::uint64_t prefetch_images(const core::App& app, std::vector<std::string> urls) {
  std::vector<std::pair<std::string, fs::path>> work;
  for (auto& url : urls) {
    if (url.empty()) continue;
    auto path = cache_path(app, url);
    // URLs without a usable path are skipped too and do not count in the total. A URL listed twice
    // stays twice; its second turn finds the file present and still counts as downloaded.
    if (!path || present(*path)) continue;
    work.emplace_back(std::move(url), std::move(*path));
  }
  auto emit = [&](const ImageSyncProgress& progress) {
    // A failing progress event must not stop the downloads.
    try {
      app.events.emit(kProgressEvent, core::to_json(progress));
    } catch (...) {
    }
  };
  const std::uint64_t total = work.size();
  if (total == 0) {
    // Reports completion even with nothing to do, as the loop below would send no event.
    emit({0, true, 0, 0});
    return 0;
  }
  std::uint64_t downloaded = 0;
  for (std::uint64_t i = 0; i < total; ++i) {
    if (download_to(work[i].first, work[i].second)) ++downloaded;
    // A failed download still advances current. If the second of three fails, current/downloaded
    // run 1/1, 2/1, 3/2, and done is true only with the last.
    emit({i + 1, i + 1 == total, downloaded, total});
  }
  return downloaded;
}

}  // namespace images
