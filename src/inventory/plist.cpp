/*
 * Loads a property list whole through libplist and answers string lookups on its root dictionary.
 * Copies of a PlistDict share one parsed tree, which is freed with the last of them.
 */
#include "inventory/plist.h"

#include <plist/plist.h>

#include "inventory/files.h"

namespace inventory {

void PlistDict::Free::operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }

std::optional<PlistDict> PlistDict::read(const std::filesystem::path& file) {
  auto bytes = read_file_bytes(file);
  if (!bytes || bytes->empty()) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes->data(), static_cast<std::uint32_t>(bytes->size()), &root);
  if (root == nullptr) return std::nullopt;
  PlistDict dict;
  // Ownership is taken before the type check, so a root of another kind is freed on the early
  // return.
  dict.root_ = std::shared_ptr<void>(root, Free{});
  if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  return dict;
}

std::optional<std::string> PlistDict::text(const char* key) const {
  plist_t node = plist_dict_get_item(static_cast<plist_t>(root_.get()), key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  // The pointer belongs to the tree; the returned string is a copy and may outlive it.
  const char* value = plist_get_string_ptr(node, &length);
  if (value == nullptr) return std::string();
  return std::string(value, static_cast<std::size_t>(length));
}

std::optional<std::string> PlistDict::non_empty_text(const char* key) const {
  auto value = text(key);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace inventory
