#pragma once
// The records in which the cloud service describes an account's library (machines, their
// plug-ins, favourites) and the bodies and replies of the favourites, hidden-list and notes
// requests. Keys are camelCase; every record is read strictly (see core/record.h) and its
// array form must hold exactly one value per field.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/records.h"
#include "core/cache_records.h"
#include "core/record.h"

namespace library {

struct Machine {
  std::int32_t id = 0;
  std::string name;
  std::string model;
  std::string created_at;
  std::int64_t plugins_count = 0;
};

// The part of a shared catalog entry that comes inside a plug-in record.
struct ApiCatalogInline {
  std::optional<std::string> image_url;
  std::optional<std::string> description;
  std::string status;
};

struct ApiPlugin {
  std::int32_t id = 0;
  std::int32_t machine_id = 0;
  std::string name;
  std::optional<std::string> vendor;
  std::optional<std::string> vendor_url;
  std::optional<std::string> vendor_email;
  std::optional<std::string> version;
  std::string type;
  std::optional<std::vector<std::string>> categories;
  std::optional<std::string> bundle_identifier;
  std::optional<ApiCatalogInline> catalog;
};

struct FavoritesListResponse {
  std::vector<std::string> names;
};

struct FavoriteAddBody {
  std::string name;
};

struct HiddenBulkBody {
  std::vector<std::string> bundle_identifiers;
};

struct HiddenBulkResponse {
  std::int64_t affected = 0;
};

// The library's record of a plug-in the service returned: favourite flag false, formats
// "VST3", image and description from the catalog entry when there is one.
core::cache::Plugin to_plugin(ApiPlugin&& plugin);

}  // namespace library

template <>
struct core::Record<library::Machine> {
  using T = library::Machine;
  static constexpr const char* name = "Machine";
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("name", &T::name), required("model", &T::model),
      required("createdAt", &T::created_at), required("pluginsCount", &T::plugins_count));
};

template <>
struct core::Record<library::ApiCatalogInline> {
  using T = library::ApiCatalogInline;
  static constexpr const char* name = "ApiCatalogInline";
  static constexpr auto fields = std::make_tuple(optional("imageUrl", &T::image_url),
                                                 optional("description", &T::description),
                                                 required("status", &T::status));
};

template <>
struct core::Record<library::ApiPlugin> {
  using T = library::ApiPlugin;
  static constexpr const char* name = "ApiPlugin";
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("machineId", &T::machine_id), required("name", &T::name),
      optional("vendor", &T::vendor), optional("vendorUrl", &T::vendor_url),
      optional("vendorEmail", &T::vendor_email), optional("version", &T::version),
      required("type", &T::type), optional("categories", &T::categories),
      optional("bundleIdentifier", &T::bundle_identifier), optional("catalog", &T::catalog));
};

template <>
struct core::Record<library::FavoritesListResponse> {
  static constexpr const char* name = "FavoritesListResponse";
  static constexpr auto fields = std::make_tuple(required("names", &library::FavoritesListResponse::names));
};

template <>
struct core::Record<library::FavoriteAddBody> {
  static constexpr const char* name = "FavoriteAddBody";
  static constexpr auto fields = std::make_tuple(required("name", &library::FavoriteAddBody::name));
};

template <>
struct core::Record<library::HiddenBulkBody> {
  static constexpr const char* name = "HiddenBulkBody";
  static constexpr auto fields =
      std::make_tuple(required("bundleIdentifiers", &library::HiddenBulkBody::bundle_identifiers));
};

template <>
struct core::Record<library::HiddenBulkResponse> {
  static constexpr const char* name = "HiddenBulkResponse";
  static constexpr auto fields = std::make_tuple(required("affected", &library::HiddenBulkResponse::affected));
};
