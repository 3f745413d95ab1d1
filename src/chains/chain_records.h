/*
 * Plain structs hold the data, and the core::Record specialisation for each pairs its members with
 * JSON keys, through which it is converted. Answers arrive as ChainSummary, ChainDetail or
 * ChainItem, the last two nesting further records; requests go out as the Body types. Three of
 * those also specialise core::Codec to drop unset values. A member added to a struct stays out of
 * the JSON until its Record lists it too.
 */
#pragma once
// The records in which the cloud service describes a user's chains, and the bodies of the
// chain requests. Keys are camelCase in every direction; a record is read strictly (see
// core/record.h), its array form holding exactly one value per key, and written to the page
// with every key in order, an unset value as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/records.h"
#include "core/record.h"

namespace chains {

// A chain with only the count of its items; the list, create and update requests answer in this
// shape.
struct ChainSummary {
  std::int32_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::string type;
  std::int32_t itemsCount = 0;
  std::string createdAt;
  std::string updatedAt;
};

// The plug-in of a chain item as the service describes it.
struct ChainItemPlugin {
  std::int32_t id = 0;
  std::string bundleIdentifier;
  std::optional<std::string> name;
  std::optional<std::string> vendor;
  // Unset and empty differ: unset reaches the page as null, an empty list as [].
  std::optional<std::vector<std::string>> categories;
  std::optional<std::string> imageUrl;
  std::string status;
};

struct ChainItem {
  // The entry's own id in the chain, separate from `plugin.id`.
  std::int32_t id = 0;
  std::int32_t position = 0;
  std::optional<std::string> notes;
  ChainItemPlugin plugin;
};

// One chain with its items in full; it carries no count, as `items.size()` gives it.
struct ChainDetail {
  std::int32_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::string type;
  std::string createdAt;
  std::string updatedAt;
  std::vector<ChainItem> items;
};

// Bodies: an unset value is left out, never written as null.
struct ChainCreateBody {
  // chain_create fills this struct by position, so the member order matters: `description` and
  // `type` share a type, and swapping them would still compile.
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> type;
};

// Each member is optional, so changing only the name to "A" sends {"name":"A"} and says nothing of
// the other two. chain_update fills this by position as well.
struct ChainUpdateBody {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> type;
};

struct ItemAddBody {
  std::string bundleIdentifier;
  std::optional<std::string> notes;
};

struct ReorderBody {
  // The sequence itself is the message: {7, 3, 5} goes out as {"itemIds":[7,3,5]}.
  std::vector<std::int32_t> itemIds;
};

}  // namespace chains

template <>
struct core::Record<chains::ChainSummary> {
  using T = chains::ChainSummary;
  static constexpr const char* name = "ChainSummary";
  // As in the other records here, a plain member is listed as required and a std::optional one as
  // optional; keep the two in step when a member's type changes. The order of the entries is the
  // order of the keys.
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("name", &T::name), optional("description", &T::description),
      required("type", &T::type), required("itemsCount", &T::itemsCount), required("createdAt", &T::createdAt),
      required("updatedAt", &T::updatedAt));
};

template <>
struct core::Record<chains::ChainItemPlugin> {
  using T = chains::ChainItemPlugin;
  static constexpr const char* name = "ChainItemPlugin";
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("bundleIdentifier", &T::bundleIdentifier), optional("name", &T::name),
      optional("vendor", &T::vendor), optional("categories", &T::categories), optional("imageUrl", &T::imageUrl),
      required("status", &T::status));
};

template <>
struct core::Record<chains::ChainItem> {
  using T = chains::ChainItem;
  static constexpr const char* name = "ChainItem";
  static constexpr auto fields = std::make_tuple(required("id", &T::id), required("position", &T::position),
                                                 optional("notes", &T::notes), required("plugin", &T::plugin));
};

template <>
struct core::Record<chains::ChainDetail> {
  using T = chains::ChainDetail;
  static constexpr const char* name = "ChainDetail";
  static constexpr auto fields = std::make_tuple(
      required("id", &T::id), required("name", &T::name), optional("description", &T::description),
      required("type", &T::type), required("createdAt", &T::createdAt), required("updatedAt", &T::updatedAt),
      required("items", &T::items));
};

template <>
struct core::Record<chains::ChainCreateBody> {
  using T = chains::ChainCreateBody;
  static constexpr const char* name = "ChainCreateBody";
  static constexpr auto fields = std::make_tuple(required("name", &T::name), optional("description", &T::description),
                                                 optional("type", &T::type));
};
// Without this, unset members would be written as null. It stands in the header so that the
// specialisation is declared before a core::to_json call on the type can instantiate the general
// one.
template <>
struct core::Codec<chains::ChainCreateBody> : api::SparseBody<chains::ChainCreateBody> {};

template <>
struct core::Record<chains::ChainUpdateBody> {
  using T = chains::ChainUpdateBody;
  static constexpr const char* name = "ChainUpdateBody";
  static constexpr auto fields = std::make_tuple(optional("name", &T::name), optional("description", &T::description),
                                                 optional("type", &T::type));
};
template <>
struct core::Codec<chains::ChainUpdateBody> : api::SparseBody<chains::ChainUpdateBody> {};

template <>
struct core::Record<chains::ItemAddBody> {
  using T = chains::ItemAddBody;
  static constexpr const char* name = "ItemAddBody";
  static constexpr auto fields =
      std::make_tuple(required("bundleIdentifier", &T::bundleIdentifier), optional("notes", &T::notes));
};
template <>
struct core::Codec<chains::ItemAddBody> : api::SparseBody<chains::ItemAddBody> {};

// Needs no sparse Codec, since its one key is required and there is nothing to leave out.
template <>
struct core::Record<chains::ReorderBody> {
  static constexpr const char* name = "ReorderBody";
  static constexpr auto fields = std::make_tuple(required("itemIds", &chains::ReorderBody::itemIds));
};
