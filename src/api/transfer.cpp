#include "api/transfer.h"

#include "api/client.h"

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace api {
namespace {

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// Upper-case HTTP_PROXY is not read by the HTTP library for plain http (CGI servers set it
// from a request header); the application is no CGI program and honours it like the others.
void apply_http_proxy(CURL* handle, std::string_view url) {
  if (!starts_with_ci(url, "http:")) return;
  if (std::getenv("http_proxy") != nullptr) return;
  if (const char* proxy = std::getenv("HTTP_PROXY"); proxy != nullptr && *proxy != '\0')
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy);
}

}  // namespace

Transfer new_transfer(const std::string& url, std::chrono::milliseconds time_limit) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Transfer transfer(curl_easy_init());
  if (!transfer) return transfer;
  CURL* h = transfer.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  apply_http_proxy(h, url);
  return transfer;
}

}  // namespace api
