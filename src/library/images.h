#pragma once
// The local cache of plug-in images: one file per URL in the folder "images" of the
// application data folder, named by the SHA-256 digest of the URL, so that the page shows
// images from local copies.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/app.h"
#include "core/record.h"

namespace images {

inline constexpr const char* kProgressEvent = "image_sync_progress";

// Bounds of one download.
struct Limits {
  std::chrono::milliseconds timeout{30'000};  // the whole request, body included
  std::uint64_t max_bytes = 32ull << 20;
};

// The cache file of `url`; creates the cache folder on every call.
core::Result<std::filesystem::path> cache_path(const core::App& app, const std::string& url);

// Makes sure something exists at `target`, downloading `url` (http or https only) there
// through a temporary file and a rename when nothing does.
core::Status download_to(const std::string& url, const std::filesystem::path& target, const Limits& limits = {});

// Commands.
std::optional<std::string> get_cached_image_path(const core::App& app, std::string url);
core::Result<std::string> cache_image_for_url(const core::App& app, std::string url);
std::uint64_t prefetch_images(const core::App& app, std::vector<std::string> urls);

// The payload of `image_sync_progress`; its keys are in alphabetical order.
struct ImageSyncProgress {
  std::uint64_t current = 0;
  bool done = false;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
};

}  // namespace images

template <>
struct core::Record<images::ImageSyncProgress> {
  using T = images::ImageSyncProgress;
  static constexpr const char* name = "ImageSyncProgress";
  static constexpr auto fields = std::make_tuple(required("current", &T::current), required("done", &T::done),
                                                 required("downloaded", &T::downloaded),
                                                 required("total", &T::total));
};
