#include "core/json.h"

#include <cstdint>
#include <vector>

namespace core {
namespace {

// Nesting deeper than this is refused: every reader and writer of values walks them
// recursively, and a reply or argument of a few hundred kilobytes could otherwise exhaust the
// stack.
constexpr std::size_t kMaxDepth = 128;

// Builds an ordered_json like the library's own DOM parser, except that a key given twice
// is appended again instead of overwriting the first member.
// With `pack_bytes`, an array holds its elements as bytes for as long as each one is an
// integer from 0 to 255; the first other element turns the bytes back into values.
class KeepDuplicatesSax : public nlohmann::json_sax<Json> {
 public:
  KeepDuplicatesSax(Json& root, bool pack_bytes) : root_(root), pack_bytes_(pack_bytes) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override {
    if (!stack_.empty() && stack_.back().packing && v <= 0xFF) {
      stack_.back().bytes.push_back(static_cast<std::uint8_t>(v));
      return true;
    }
    return put(Json(v));
  }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    // The members move into the object at once: growing the object member by member would
    // copy every member before it each time (its keys are const, so it cannot move them).
    auto& members = buffer();
    auto& container = static_cast<Json::object_t::Container&>(stack_.back().value->get_ref<Json::object_t&>());
    container.reserve(members.size());
    for (auto& [k, v] : members) container.emplace_back(std::move(k), std::move(v));
    members.clear();
    return close();
  }
  bool start_array(std::size_t) override {
    if (!open(Json::array())) return false;
    stack_.back().packing = pack_bytes_;
    return true;
  }
  bool end_array() override {
    Level& level = stack_.back();
    if (level.packing && !level.bytes.empty()) *level.value = Json::binary(std::move(level.bytes));
    return close();
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Level {
    Json* value;
    bool packing = false;
    std::vector<std::uint8_t> bytes;
  };

  // The open array's bytes become ordinary elements again.
  void unpack(Level& level) {
    if (!level.packing) return;
    level.packing = false;
    auto& array = level.value->get_ref<Json::array_t&>();
    array.reserve(level.bytes.size() + 1);
    for (std::uint8_t b : level.bytes) array.emplace_back(static_cast<Json::number_unsigned_t>(b));
    level.bytes = {};
  }

  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    unpack(stack_.back());
    Json& parent = *stack_.back().value;
    if (parent.is_array()) {
      parent.get_ref<Json::array_t&>().push_back(std::move(v));
      return &parent.get_ref<Json::array_t&>().back();
    }
    auto& members = buffer();
    members.emplace_back(std::move(pending_key_), std::move(v));
    return &members.back().second;
  }
  // The members read so far of the object open at the current depth; one buffer per depth,
  // kept for the next object there.
  std::vector<std::pair<std::string, Json>>& buffer() {
    if (buffers_.size() < stack_.size()) buffers_.resize(stack_.size());
    return buffers_[stack_.size() - 1];
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Json&& v) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    Json* placed = place(std::move(v));
    stack_.push_back(Level{placed});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json& root_;
  bool pack_bytes_;
  std::vector<Level> stack_;
  std::vector<std::vector<std::pair<std::string, Json>>> buffers_;
  std::string pending_key_;
  std::string error_;
};

Result<Json> parse(std::string_view text, bool pack_bytes) {
  Json root;
  KeepDuplicatesSax sax(root, pack_bytes);
  bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok) return err(sax.error().empty() ? "invalid JSON" : sax.error());
  return root;
}

}  // namespace

Result<Json> parse_json(std::string_view text) { return parse(text, false); }

Result<Json> parse_arguments(std::string_view text) { return parse(text, true); }

Json expand_bytes(const Json& value) {
  if (!value.is_binary()) return value;
  Json out = Json::array();
  auto& array = out.get_ref<Json::array_t&>();
  array.reserve(value.get_binary().size());
  for (std::uint8_t b : value.get_binary()) array.emplace_back(static_cast<Json::number_unsigned_t>(b));
  return out;
}

std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::strict);
}

CompactWriter::CompactWriter(std::string& out)
    : out_(out), serializer_(nlohmann::detail::output_adapter<char>(out), ' ', Json::error_handler_t::strict) {}

void CompactWriter::string(const std::string& text) { serializer_.dump(Json(text), false, false, 0); }

void CompactWriter::value(const Json& value) { serializer_.dump(value, false, false, 0); }

std::string to_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::strict);
}

Json without_duplicates(const Json& value) {
  if (value.is_binary()) return expand_bytes(value);
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(without_duplicates(v));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [k, v] : members(value)) out[k] = without_duplicates(v);
    return out;
  }
  return value;
}

}  // namespace core
