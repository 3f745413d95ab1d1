#include "core/json.h"

#include <vector>

namespace core {
namespace {

// Nesting deeper than this is refused: every reader and writer of values walks them
// recursively, and a reply or argument of a few hundred kilobytes could otherwise exhaust the
// stack.
constexpr std::size_t kMaxDepth = 128;

// Builds an ordered_json like the library's own DOM parser, except that a key given twice
// is appended again instead of overwriting the first member.
class KeepDuplicatesSax : public nlohmann::json_sax<Json> {
 public:
  explicit KeepDuplicatesSax(Json& root) : root_(root) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.get_ref<Json::array_t&>().push_back(std::move(v));
      return &parent.get_ref<Json::array_t&>().back();
    }
    auto& container = static_cast<Json::object_t::Container&>(parent.get_ref<Json::object_t&>());
    container.emplace_back(std::move(pending_key_), std::move(v));
    return &container.back().second;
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
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Json*> stack_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

Result<Json> parse_json(std::string_view text) {
  Json root;
  KeepDuplicatesSax sax(root);
  bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok) return err(sax.error().empty() ? "invalid JSON" : sax.error());
  return root;
}

std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::strict);
}

std::string to_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::strict);
}

Json without_duplicates(const Json& value) {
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
