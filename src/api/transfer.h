#pragma once
// The one HTTP setup of every request the application makes, to the cloud service and to
// image hosts alike: http and https only (redirects included), at most ten redirects in a
// row, one time limit for the whole request, the proxy variables in both letter cases, and a
// proxy's answer to the tunnel it opens kept out of the reply. Each request gets a new handle;
// what it sends (headers, token, body) and how it reads the reply is its own.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

namespace api {

struct TransferDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Transfer = std::unique_ptr<CURL, TransferDeleter>;

// A new handle for `url` with the shared settings; none when the library cannot make one.
Transfer new_transfer(const std::string& url, std::chrono::milliseconds time_limit);

}  // namespace api
