#pragma once
// The library cache's records: every machine of the account with the plug-ins recorded for
// it, as the library rebuild produces it, the cache file keeps it and the page shows it.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/record.h"

namespace core::cache {

// One plug-in installation on one machine. No invariant is enforced: ids need not be unique
// and `machine_id` need not match the enclosing machine.
struct Plugin {
  std::int32_t id = 0;
  std::int32_t machine_id = 0;
  std::string name;
  std::optional<std::string> vendor;
  std::optional<std::string> vendor_url;
  std::optional<std::string> vendor_email;
  std::optional<std::string> version;
  std::string plugin_type;  // "instrument" or "fx" as the server returns it
  std::optional<std::vector<std::string>> categories;
  std::optional<std::string> bundle_identifier;
  bool is_favorite = false;
  std::optional<std::string> image_url;
  std::optional<std::string> description;
  std::vector<std::string> formats;  // format labels

  bool operator==(const Plugin&) const = default;
};

struct MachineWithPlugins {
  std::int32_t id = 0;  // the server's machine id
  std::string name;
  std::string model;
  std::vector<Plugin> plugins;

  bool operator==(const MachineWithPlugins&) const = default;
};

// The library of one account. `profile_id` is the account it belongs to: the profile id of
// the account whose token fetched it, kept with it in the cache file, answered with it to the
// page and handed back with it; none when unknown (a file from before libraries were kept per
// account, or a library that names none), and an unknown account owns no library.
struct CacheData {
  std::uint64_t synced_at = 0;  // Unix seconds
  std::vector<MachineWithPlugins> machines;
  std::optional<std::string> profile_id;

  bool operator==(const CacheData&) const = default;
};

}  // namespace core::cache

template <>
struct core::Record<core::cache::Plugin> {
  using P = core::cache::Plugin;
  static constexpr const char* name = "Plugin";
  static constexpr std::size_t min_array = 9;  // `id` up to `categories`
  static constexpr auto fields = std::make_tuple(
      required("id", &P::id), required("machine_id", &P::machine_id), required("name", &P::name),
      optional("vendor", &P::vendor), optional("vendor_url", &P::vendor_url),
      optional("vendor_email", &P::vendor_email), optional("version", &P::version),
      required("plugin_type", &P::plugin_type), optional("categories", &P::categories),
      optional("bundle_identifier", &P::bundle_identifier), optional("is_favorite", &P::is_favorite),
      optional("image_url", &P::image_url), optional("description", &P::description),
      optional("formats", &P::formats));
};

template <>
struct core::Record<core::cache::MachineWithPlugins> {
  using M = core::cache::MachineWithPlugins;
  static constexpr const char* name = "MachineWithPlugins";
  static constexpr auto fields = std::make_tuple(required("id", &M::id), required("name", &M::name),
                                                 required("model", &M::model), required("plugins", &M::plugins));
};

template <>
struct core::Record<core::cache::CacheData> {
  using C = core::cache::CacheData;
  static constexpr const char* name = "CacheData";
  static constexpr std::size_t array_fields = 2;  // the account only in the object form
  static constexpr auto fields = std::make_tuple(required("synced_at", &C::synced_at),
                                                 required("machines", &C::machines),
                                                 optional("profile_id", &C::profile_id));
};
