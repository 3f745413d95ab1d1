#pragma once
// The records of the shared catalog's moderation: an entry as the service reports it and the
// page receives it, the replies to an approval, an image upload and a description request,
// and the body of a status change. Each is read as a JSON object only, strictly (see
// core/record.h); keys the service sends beyond a record's are dropped.

#include <cstdint>
#include <optional>
#include <string>

#include "core/record.h"

namespace catalog {

struct CatalogEntry {
  std::string bundleIdentifier;
  std::optional<std::string> name;
  std::optional<std::string> vendor;
  std::optional<std::string> imageUrl;
  std::optional<std::string> description;
  std::string status;
  std::string createdAt;
};

struct ApproveResult {
  std::string bundleIdentifier;
  std::string status;
  bool queued = false;
};

struct PatchStatusBody {
  std::string status;
};

struct CatalogImageResult {
  std::string url;
  std::uint64_t size = 0;
  std::string mimeType;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
};

struct CatalogDescriptionResponse {
  std::string description;
};

}  // namespace catalog

template <>
struct core::Record<catalog::CatalogEntry> {
  using T = catalog::CatalogEntry;
  static constexpr const char* name = "CatalogEntry";
  static constexpr bool object_only = true;
  static constexpr auto fields = std::make_tuple(
      required("bundleIdentifier", &T::bundleIdentifier), optional("name", &T::name), optional("vendor", &T::vendor),
      optional("imageUrl", &T::imageUrl), optional("description", &T::description), required("status", &T::status),
      required("createdAt", &T::createdAt));
};

template <>
struct core::Record<catalog::ApproveResult> {
  using T = catalog::ApproveResult;
  static constexpr const char* name = "ApproveResult";
  static constexpr bool object_only = true;
  static constexpr auto fields = std::make_tuple(required("bundleIdentifier", &T::bundleIdentifier),
                                                 required("status", &T::status), required("queued", &T::queued));
};

template <>
struct core::Record<catalog::PatchStatusBody> {
  static constexpr const char* name = "PatchStatusBody";
  static constexpr auto fields = std::make_tuple(required("status", &catalog::PatchStatusBody::status));
};

template <>
struct core::Record<catalog::CatalogImageResult> {
  using T = catalog::CatalogImageResult;
  static constexpr const char* name = "CatalogImageResult";
  static constexpr bool object_only = true;
  static constexpr auto fields =
      std::make_tuple(required("url", &T::url), required("size", &T::size), required("mimeType", &T::mimeType),
                      optional("width", &T::width), optional("height", &T::height));
};

template <>
struct core::Record<catalog::CatalogDescriptionResponse> {
  static constexpr const char* name = "CatalogDescriptionResponse";
  static constexpr bool object_only = true;
  static constexpr auto fields =
      std::make_tuple(required("description", &catalog::CatalogDescriptionResponse::description));
};
