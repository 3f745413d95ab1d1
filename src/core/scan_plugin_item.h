#pragma once
// One plug-in as a scan reads it from one bundle: what the scan state keeps per bundle and
// what a submission sends. Written with all eight keys, an absent value as null.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/record.h"

namespace core {

struct ScanPluginItem {
  std::string name;
  std::optional<std::string> vendor;
  std::optional<std::string> vendor_url;
  std::optional<std::string> vendor_email;
  std::optional<std::string> version;
  std::string type;  // "instrument" or "fx"
  std::optional<std::vector<std::string>> categories;
  std::optional<std::string> bundle_identifier;  // or the synthetic "local:" identifier

  bool operator==(const ScanPluginItem&) const = default;
};

template <>
struct Record<ScanPluginItem> {
  using I = ScanPluginItem;
  static constexpr const char* name = "ScanPluginItem";
  static constexpr auto fields = std::make_tuple(
      required("name", &I::name), optional("vendor", &I::vendor), optional("vendor_url", &I::vendor_url),
      optional("vendor_email", &I::vendor_email), optional("version", &I::version), required("type", &I::type),
      optional("categories", &I::categories), optional("bundle_identifier", &I::bundle_identifier));
};

}  // namespace core
