#pragma once
// JSON text in and out. Every reader of the system parses with parse_json, which keeps an
// object member that is given twice (records refuse it, maps let the later one win), and
// every writer writes ordered values so that keys keep their declared order.

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/utf8.h"

namespace core {

using Json = nlohmann::ordered_json;

// Exactly one JSON value; only whitespace may follow it. The error is the parser's message.
Result<Json> parse_json(std::string_view text);

// Where a reader of outside text takes the memory of the values it builds, asked for as they
// grow (an estimate of their nodes and texts, in steps of some kilobytes); a refusal ends the
// read with kMemoryRefused. What was taken stays with the gauge's owner.
class MemoryGauge {
 public:
  virtual ~MemoryGauge() = default;
  virtual bool take(std::size_t bytes) = 0;
};
inline constexpr const char* kMemoryRefused = "the values would take more memory than they may";

// parse_json with the value's memory taken from `gauge`.
Result<Json> parse_json(std::string_view text, MemoryGauge& gauge);

// One top-level array, read one element at a time: each element is built alone and handed to
// `each` with the bytes its texts take (string values and list entries: what a record read
// from it keeps), then let go before the next one is read, so that a long list never stands
// as one value. `each` answers false to stop the read (its own error then stands). The
// elements' memory is taken from `gauge` and reused from one element to the next. A document
// that is no array fails with "invalid type, expected a sequence".
Status parse_json_elements(std::string_view text, MemoryGauge& gauge,
                           const std::function<bool(Json&& element, std::size_t text_bytes)>& each);

// Like parse_json, for the argument objects of invocations: a non-empty array whose elements
// are all integers from 0 to 255 is held as one binary value of those bytes instead of one
// value per element (an image's bytes arrive that way). The readers of lists take either.
Result<Json> parse_arguments(std::string_view text);

// A binary value as the array of its bytes; any other value unchanged.
Json expand_bytes(const Json& value);

using platform::is_valid_utf8;
using platform::lossy_utf8;

// No whitespace at all.
std::string to_compact(const Json& value);

// A value already written as compact JSON text, as a command answers it and the page
// receives it. The text is shared, not copied, on its way to the page: an answer of
// megabytes that a store holds (the library's) reaches the page without a copy of its own.
class JsonText {
 public:
  JsonText() : JsonText("null") {}
  JsonText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  JsonText(const char* text) : JsonText(std::string(text)) {}
  explicit JsonText(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}

  const std::string& text() const { return *text_; }
  const std::shared_ptr<const std::string>& shared() const { return text_; }

  friend bool operator==(const JsonText& a, std::string_view b) { return a.text() == b; }
  friend std::ostream& operator<<(std::ostream& out, const JsonText& t) { return out << t.text(); }

 private:
  std::shared_ptr<const std::string> text_;
};

// Two spaces per level, "key": value, {} and [] for empty containers, no final newline.
std::string to_pretty(const Json& value);

// Appends compact JSON text to `out` piece by piece, exactly as to_compact writes it, for a
// writer that walks its own values instead of building a JSON value of them first.
class CompactWriter {
 public:
  explicit CompactWriter(std::string& out);
  void raw(std::string_view text) { out_.append(text); }
  void string(const std::string& text);
  void value(const Json& value);

 private:
  std::string& out_;
  nlohmann::detail::serializer<Json> serializer_;
};

// The members of an object in document order, duplicates included.
inline const Json::object_t::Container& members(const Json& object) {
  return object.get_ref<const Json::object_t&>();
}
inline Json::object_t::Container& members(Json& object) { return object.get_ref<Json::object_t&>(); }

// A copy in which an object member given twice keeps its later value only.
Json without_duplicates(const Json& value);

}  // namespace core
