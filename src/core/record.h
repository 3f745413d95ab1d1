#pragma once
// The one reader and writer of records (local files, command arguments, cloud replies).
//
// A record type declares its fields once, in order:
//
//   template <> struct core::Record<Settings> {
//     static constexpr const char* name = "Settings";
//     static constexpr std::size_t min_array = 2;   // optional; default: every array field
//     static constexpr std::size_t array_fields = 3; // optional; default: every field
//     static constexpr bool object_only = true;     // optional; default: the array form too
//     static constexpr auto fields = std::make_tuple(
//         required("viewMode", &Settings::viewMode),
//         optional("dismissedUpdateVersion", &Settings::dismissedUpdateVersion));
//   };
//
// Reading (object form): keys match exactly, unknown keys are skipped, a key given twice or a
// missing required key makes the record invalid; an optional key that is absent keeps the
// member's default. Null is accepted only by std::optional members.
// Reading (array form): the values of the leading `array_fields` fields in declared order; at
// least `min_array` of them, trailing optional fields may be left off, more elements are
// invalid. Fields beyond `array_fields` are read from the object form only.
// Writing: every field in declared order, an absent value as null.
// A reader given a value it may consume (an rvalue, such as the one from_text parses) moves
// the texts out of it instead of copying them.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/result.h"
#include "core/json.h"

namespace core {

// Raised inside readers, turned into an error text by from_json.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "string \"abc\"", "integer `3`", "map"... as the reader's messages name a JSON value.
std::string describe_json(const Json& value);

[[noreturn]] inline void invalid_type(const Json& value, std::string_view expected) {
  throw DecodeError(fmt::format("invalid type: {}, expected {}", describe_json(value), expected));
}

template <class T, class Enable = void>
struct Codec;  // static T read(const Json&); static Json write(const T&);

// A JSON value in any reference form, for readers that take one to consume (see above).
template <class J>
concept JsonValue = std::same_as<std::remove_cvref_t<J>, Json>;

namespace detail {

// A part of the value `J` refers to, passed on as `J` passes it: to consume or to look at.
template <class J, class V>
decltype(auto) pass(V& part) {
  if constexpr (std::is_rvalue_reference_v<J&&> && !std::is_const_v<std::remove_reference_t<J>>) {
    return std::move(part);
  } else {
    return std::as_const(part);
  }
}

}  // namespace detail

template <class T>
struct Record;  // specialised by every record type

template <class T>
concept IsRecord = requires { Record<T>::fields; };

enum class Presence { Required, Optional };

template <class C, class M>
struct Field {
  const char* key;
  M C::*member;
  Presence presence;
};

template <class C, class M>
constexpr Field<C, M> required(const char* key, M C::*member) {
  return {key, member, Presence::Required};
}
template <class C, class M>
constexpr Field<C, M> optional(const char* key, M C::*member) {
  return {key, member, Presence::Optional};
}

// ---- primitive codecs -------------------------------------------------------------------

template <>
struct Codec<bool> {
  static bool read(const Json& j) {
    if (!j.is_boolean()) invalid_type(j, "a boolean");
    return j.get<bool>();
  }
  static Json write(bool v) { return v; }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr std::string_view type_name() {
    if constexpr (std::is_signed_v<T>) {
      return sizeof(T) == 1 ? "i8" : sizeof(T) == 2 ? "i16" : sizeof(T) == 4 ? "i32" : "i64";
    } else {
      return sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
    }
  }
  static T read(const Json& j) {
    if (j.is_number_unsigned()) {
      auto v = j.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        throw DecodeError(fmt::format("invalid value: integer `{}`, expected {}", v, type_name()));
      return static_cast<T>(v);
    }
    if (j.is_number_integer()) {
      auto v = j.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        throw DecodeError(fmt::format("invalid value: integer `{}`, expected {}", v, type_name()));
      } else {
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          throw DecodeError(fmt::format("invalid value: integer `{}`, expected {}", v, type_name()));
        return static_cast<T>(v);
      }
    }
    invalid_type(j, type_name());
  }
  static Json write(T v) { return v; }
};

template <>
struct Codec<double> {
  static double read(const Json& j) {
    if (!j.is_number()) invalid_type(j, "f64");
    return j.get<double>();
  }
  static Json write(double v) { return v; }
};

template <>
struct Codec<std::string> {
  template <JsonValue J>
  static std::string read(J&& j) {
    if (!j.is_string()) invalid_type(j, "a string");
    if constexpr (std::is_const_v<std::remove_reference_t<J>>) {
      return j.template get_ref<const std::string&>();
    } else {
      return detail::pass<J>(j.template get_ref<std::string&>());
    }
  }
  static Json write(const std::string& v) { return v; }
};

// Any JSON value, passed on as it is (a member given twice keeps the later value).
template <>
struct Codec<Json> {
  static Json read(const Json& j) { return without_duplicates(j); }
  static Json write(const Json& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
  template <JsonValue J>
  static std::optional<T> read(J&& j) {
    if (j.is_null()) return std::nullopt;
    return Codec<T>::read(std::forward<J>(j));
  }
  static Json write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Json(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
  template <JsonValue J>
  static std::vector<T> read(J&& j) {
    if (j.is_binary()) {
      // Bytes packed by parse_arguments: taken over as they are, or read one by one.
      if constexpr (std::is_same_v<T, std::uint8_t>) {
        return std::vector<T>(j.get_binary().begin(), j.get_binary().end());
      } else {
        return read(expand_bytes(j));
      }
    }
    if (!j.is_array()) invalid_type(j, "a sequence");
    std::vector<T> out;
    out.reserve(j.size());
    for (auto& e : j) out.push_back(Codec<T>::read(detail::pass<J>(e)));
    return out;
  }
  static Json write(const std::vector<T>& v) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(Codec<T>::write(e));
    return out;
  }
};

// A map kept in a file: any text may be a key, a key given twice keeps the later member.
template <class T>
struct Codec<std::map<std::string, T>> {
  template <JsonValue J>
  static std::map<std::string, T> read(J&& j) {
    if (!j.is_object()) invalid_type(j, "a map");
    std::map<std::string, T> out;
    for (auto& member : members(j)) out.insert_or_assign(member.first, Codec<T>::read(detail::pass<J>(member.second)));
    return out;
  }
  static Json write(const std::map<std::string, T>& m) {
    Json out = Json::object();
    // The keys are unique already: append them without the object's linear look-up.
    auto& container = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
    container.reserve(m.size());
    for (const auto& [k, v] : m) container.emplace_back(k, Codec<T>::write(v));
    return out;
  }
};

// A set of texts, written as an array; a member listed twice counts once.
template <>
struct Codec<std::set<std::string>> {
  template <JsonValue J>
  static std::set<std::string> read(J&& j) {
    if (j.is_binary()) return read(expand_bytes(j));
    if (!j.is_array()) invalid_type(j, "a sequence");
    std::set<std::string> out;
    for (auto& e : j) out.insert(Codec<std::string>::read(detail::pass<J>(e)));
    return out;
  }
  static Json write(const std::set<std::string>& s) {
    Json out = Json::array();
    for (const auto& e : s) out.push_back(e);
    return out;
  }
};

// ---- records ----------------------------------------------------------------------------

namespace detail {

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::decay_t<decltype(Record<T>::fields)>>;
}

template <class T>
constexpr std::size_t array_fields() {
  if constexpr (requires { Record<T>::array_fields; }) {
    return Record<T>::array_fields;
  } else {
    return field_count<T>();
  }
}

template <class T>
constexpr std::size_t min_array() {
  if constexpr (requires { Record<T>::min_array; }) {
    return Record<T>::min_array;
  } else {
    return array_fields<T>();
  }
}

template <class T>
std::string shape() {
  constexpr std::size_t n = array_fields<T>();
  return fmt::format("struct {} with {} element{}", Record<T>::name, n, n == 1 ? "" : "s");
}

template <class T>
constexpr bool object_only() {
  if constexpr (requires { Record<T>::object_only; }) {
    return Record<T>::object_only;
  } else {
    return false;
  }
}

}  // namespace detail

template <IsRecord T>
struct Codec<T> {
  template <JsonValue J>
  static T read(J&& j) {
    if (j.is_object()) return read_object(std::forward<J>(j));
    if (!detail::object_only<T>()) {
      if (j.is_array()) return read_array(std::forward<J>(j));
      if (j.is_binary()) return read_array(expand_bytes(j));
    }
    invalid_type(j, fmt::format("struct {}", Record<T>::name));
  }

  static Json write(const T& value) {
    Json out = Json::object();
    std::apply(
        [&](const auto&... f) {
          ((out[f.key] = Codec<std::decay_t<decltype(value.*(f.member))>>::write(value.*(f.member))), ...);
        },
        Record<T>::fields);
    return out;
  }

 private:
  // The value of the member named `key` read into the first field of that key, if any.
  template <class J, class V, std::size_t... I>
  static void read_member(T& out, bool* seen, std::string_view key, V& value, std::index_sequence<I...>) {
    auto take = [&](const auto& f, std::size_t index) {
      if (key != f.key) return false;
      if (seen[index]) throw DecodeError(fmt::format("duplicate field `{}`", f.key));
      seen[index] = true;
      out.*(f.member) = Codec<std::decay_t<decltype(out.*(f.member))>>::read(detail::pass<J>(value));
      return true;
    };
    (take(std::get<I>(Record<T>::fields), I) || ...);
  }

  template <class J>
  static T read_object(J&& j) {
    T out{};
    constexpr std::size_t n = detail::field_count<T>();
    bool seen[n] = {};
    for (auto& member : members(j))
      read_member<J>(out, seen, member.first, member.second, std::make_index_sequence<n>{});
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (!seen[index] && f.presence == Presence::Required)
                  throw DecodeError(fmt::format("missing field `{}`", f.key));
                ++index;
              }(),
              ...);
        },
        Record<T>::fields);
    return out;
  }

  template <class J>
  static T read_array(J&& j) {
    const std::size_t len = j.size();
    if (len < detail::min_array<T>())
      throw DecodeError(fmt::format("invalid length {}, expected {}", len, detail::shape<T>()));
    if (len > detail::array_fields<T>())
      throw DecodeError(fmt::format("invalid length {}, expected fewer elements in array", len));
    T out{};
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (index < len)
                  out.*(f.member) = Codec<std::decay_t<decltype(out.*(f.member))>>::read(detail::pass<J>(j[index]));
                ++index;
              }(),
              ...);
        },
        Record<T>::fields);
    return out;
  }
};

// ---- entry points -----------------------------------------------------------------------

// Reads the value as T; given an rvalue, consumes it.
template <class T, JsonValue J>
Result<T> from_json(J&& j) {
  try {
    return Codec<T>::read(std::forward<J>(j));
  } catch (const DecodeError& e) {
    return err(e.what());
  }
}

// Parses exactly one JSON value and reads it as T.
template <class T>
Result<T> from_text(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::move(parsed).take_error();
  return from_json<T>(std::move(*parsed));
}

// The same, the value's memory taken from `gauge` while it is built.
template <class T>
Result<T> from_text(std::string_view text, MemoryGauge& gauge) {
  auto parsed = parse_json(text, gauge);
  if (!parsed) return std::move(parsed).take_error();
  return from_json<T>(std::move(*parsed));
}

// Reads a top-level array one element at a time (parse_json_elements), never the whole list as
// one value: each element is read as T and handed to `take` with the bytes of its texts;
// `take` answers false to stop the read. An element that is no T stops it with the reader's
// message.
template <class T, class F>
Status read_elements(std::string_view text, MemoryGauge& gauge, F&& take) {
  std::optional<std::string> failure;
  auto read = parse_json_elements(text, gauge, [&](Json&& element, std::size_t text_bytes) -> bool {
    try {
      return take(Codec<T>::read(std::move(element)), text_bytes);
    } catch (const DecodeError& e) {
      failure = e.what();
      return false;
    }
  });
  if (failure) return err(std::move(*failure));
  return read;
}

template <class T>
Json to_json(const T& value) {
  return Codec<T>::write(value);
}

namespace detail {

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_optional_value : std::false_type {};
template <class T>
struct is_optional_value<std::optional<T>> : std::true_type {};

template <class T>
void write_compact(CompactWriter& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out.raw(value ? "true" : "false");
  } else if constexpr (std::is_integral_v<T>) {
    out.raw(fmt::format_int(value).c_str());
  } else if constexpr (std::is_same_v<T, std::string>) {
    out.string(value);
  } else if constexpr (is_optional_value<T>::value) {
    if (value) {
      write_compact(out, *value);
    } else {
      out.raw("null");
    }
  } else if constexpr (is_vector<T>::value) {
    out.raw("[");
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out.raw(",");
      write_compact(out, value[i]);
    }
    out.raw("]");
  } else if constexpr (IsRecord<T>) {
    bool first = true;
    out.raw("{");
    std::apply(
        [&](const auto&... f) {
          ((out.raw(first ? "" : ","), first = false, out.string(f.key), out.raw(":"), write_compact(out, value.*(f.member))),
           ...);
        },
        Record<T>::fields);
    out.raw("}");
  } else {
    out.value(Codec<T>::write(value));
  }
}

}  // namespace detail

// The compact JSON text of to_compact(to_json(value)), written from the records themselves
// without building their JSON value first (a library of 10,000 plug-ins as a JSON value takes
// some megabytes more, each page of them new to the process at start).
template <class T>
std::string to_compact_text(const T& value) {
  std::string out;
  CompactWriter writer(out);
  detail::write_compact(writer, value);
  return out;
}

}  // namespace core
