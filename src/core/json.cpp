#include "core/json.h"

#include <algorithm>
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
  KeepDuplicatesSax(Json& root, bool pack_bytes, MemoryGauge* gauge = nullptr)
      : root_(root), pack_bytes_(pack_bytes), gauge_(gauge) {}

  bool null() override { return charge(kNode) && put(Json(nullptr)); }
  bool boolean(bool v) override { return charge(kNode) && put(Json(v)); }
  bool number_integer(number_integer_t v) override { return charge(kNode) && put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override {
    if (!stack_.empty() && stack_.back().packing && v <= 0xFF) {
      stack_.back().bytes.push_back(static_cast<std::uint8_t>(v));
      return true;
    }
    return charge(kNode) && put(Json(v));
  }
  bool number_float(number_float_t v, const string_t&) override { return charge(kNode) && put(Json(v)); }
  bool string(string_t& v) override {
    text_bytes_ += heap_of(v.size());
    return charge(kNode + heap_of(v.size())) && put(Json(std::move(v)));
  }
  bool binary(binary_t& v) override { return charge(kNode + v.size()) && put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return charge(kNode + kContainer) && open(Json::object()); }
  bool key(string_t& k) override {
    if (!charge(kMember + heap_of(k.size()))) return false;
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
    if (!charge(kNode + kContainer) || !open(Json::array())) return false;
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
  // The bytes of the texts of string values and of list entries built since the last
  // restart: what a record read from them keeps.
  std::size_t text_bytes() const { return text_bytes_; }
  // The next value starts from nothing: what the gauge gave for the previous one is reused.
  void restart() {
    used_ = 0;
    text_bytes_ = 0;
  }

 private:
  // What one value costs as the library holds it, as an estimate: its node (with room for its
  // container's growth), a container's own block, an object member's slot, a text's block.
  static constexpr std::size_t kNode = 32;
  static constexpr std::size_t kContainer = 64;
  static constexpr std::size_t kMember = 96;
  static constexpr std::size_t kGrain = 64 * 1024;  // asked of the gauge at a time
  static std::size_t heap_of(std::size_t length) { return length < 16 ? 0 : (length + 16) / 16 * 16 + 16; }

  bool charge(std::size_t bytes) {
    if (gauge_ == nullptr) return true;
    used_ += bytes;
    if (used_ <= granted_) return true;
    const std::size_t more = std::max(used_ - granted_, kGrain);
    if (!gauge_->take(more)) {
      error_ = kMemoryRefused;
      return false;
    }
    granted_ += more;
    return true;
  }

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
      text_bytes_ += sizeof(std::string);  // a record's list keeps an entry for it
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
  MemoryGauge* gauge_;
  std::size_t used_ = 0;
  std::size_t granted_ = 0;
  std::size_t text_bytes_ = 0;
  std::vector<Level> stack_;
  std::vector<std::vector<std::pair<std::string, Json>>> buffers_;
  std::string pending_key_;
  std::string error_;
};

Result<Json> parse(std::string_view text, bool pack_bytes, MemoryGauge* gauge = nullptr) {
  Json root;
  KeepDuplicatesSax sax(root, pack_bytes, gauge);
  bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok) return err(sax.error().empty() ? "invalid JSON" : sax.error());
  return root;
}

// The elements of a top-level array, each built by its own reader and handed over once
// complete.
class ElementsSax : public nlohmann::json_sax<Json> {
 public:
  ElementsSax(MemoryGauge& gauge, const std::function<bool(Json&&, std::size_t)>& each)
      : element_sax_(element_, false, &gauge), each_(each) {}

  bool null() override { return scalar([](auto& sax) { return sax.null(); }); }
  bool boolean(bool v) override { return scalar([v](auto& sax) { return sax.boolean(v); }); }
  bool number_integer(number_integer_t v) override { return scalar([v](auto& sax) { return sax.number_integer(v); }); }
  bool number_unsigned(number_unsigned_t v) override {
    return scalar([v](auto& sax) { return sax.number_unsigned(v); });
  }
  bool number_float(number_float_t v, const string_t& text) override {
    return scalar([&](auto& sax) { return sax.number_float(v, text); });
  }
  bool string(string_t& v) override { return scalar([&](auto& sax) { return sax.string(v); }); }
  bool binary(binary_t& v) override { return scalar([&](auto& sax) { return sax.binary(v); }); }

  bool start_object(std::size_t n) override {
    if (depth_ == 0) return not_a_list();
    ++depth_;
    return element_sax_.start_object(n);
  }
  bool key(string_t& k) override { return element_sax_.key(k); }
  bool end_object() override {
    --depth_;
    return element_sax_.end_object() && (depth_ > 1 || hand_over());
  }
  bool start_array(std::size_t n) override {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    ++depth_;
    return element_sax_.start_array(n);
  }
  bool end_array() override {
    if (depth_ == 1) {
      depth_ = 0;
      return true;
    }
    --depth_;
    return element_sax_.end_array() && (depth_ > 1 || hand_over());
  }

  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& ex) override {
    element_sax_.parse_error(position, token, ex);
    return false;
  }

  std::string error() const { return !error_.empty() ? error_ : element_sax_.error(); }
  bool stopped() const { return stopped_; }

 private:
  template <class F>
  bool scalar(F event) {
    if (depth_ == 0) return not_a_list();
    return event(element_sax_) && (depth_ > 1 || hand_over());
  }
  bool not_a_list() {
    error_ = "invalid type, expected a sequence";
    return false;
  }
  bool hand_over() {
    const std::size_t text_bytes = element_sax_.text_bytes();
    bool go_on = each_(std::move(element_), text_bytes);
    element_ = Json();
    element_sax_.restart();
    if (!go_on) stopped_ = true;
    return go_on;
  }

  Json element_;
  KeepDuplicatesSax element_sax_;
  const std::function<bool(Json&&, std::size_t)>& each_;
  int depth_ = 0;
  bool stopped_ = false;
  std::string error_;
};

}  // namespace

Result<Json> parse_json(std::string_view text) { return parse(text, false); }

Result<Json> parse_json(std::string_view text, MemoryGauge& gauge) { return parse(text, false, &gauge); }

Status parse_json_elements(std::string_view text, MemoryGauge& gauge,
                           const std::function<bool(Json&&, std::size_t)>& each) {
  ElementsSax sax(gauge, each);
  bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (sax.stopped()) return err("stopped");
  if (!ok) return err(sax.error().empty() ? "invalid JSON" : sax.error());
  return {};
}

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
