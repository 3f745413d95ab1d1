/*
 * Converts a plug-in record from the service into the library's own, moving strings and lists out
 * of the argument, which must not be read for them afterwards.
 */
#include "library/library_records.h"

namespace library {

core::cache::Plugin to_plugin(ApiPlugin&& p) {
  core::cache::Plugin out;
  out.id = p.id;
  out.machine_id = p.machine_id;
  out.name = std::move(p.name);
  out.vendor = std::move(p.vendor);
  out.vendor_url = std::move(p.vendor_url);
  out.vendor_email = std::move(p.vendor_email);
  out.version = std::move(p.version);
  out.plugin_type = std::move(p.type);
  out.categories = std::move(p.categories);
  out.bundle_identifier = std::move(p.bundle_identifier);
  out.is_favorite = false;
  // Without a catalog entry both fields keep their defaults; the entry's status is not carried
  // over.
  if (p.catalog) {
    out.image_url = std::move(p.catalog->image_url);
    out.description = std::move(p.catalog->description);
  }
  out.formats = {"VST3"};
  return out;
}

}  // namespace library
