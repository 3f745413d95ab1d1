#pragma once
// The table of commands the page can invoke. Each subsystem adds its own commands, one line
// each, naming the function and its argument keys in order:
//
//   table.add("get_plugin_paths", Runs::Async, get_plugin_paths, {"bundleIdentifier"});
//
// A command is a plain function `R f(const App&, A1, A2, ...)` where R is a value, or
// Result<value>, or Status. Each argument is read from the argument object by its type's
// reader; a std::optional argument is absent when its key is missing or null.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "core/app.h"
#include "core/record.h"

namespace core {

enum class Runs { MainThread, Async };

struct Command {
  std::string name;
  Runs runs;
  // Reads the arguments, runs the command and answers its result as compact JSON text.
  std::function<Result<JsonText>(const App&, const Json& args)> call;
};

// The order in which the page's invocations arrived. The router numbers each invocation as it
// receives it (from 1 up) and marks the command that runs it, so that a command can tell
// whether another invocation arrived before or after its own, whichever started to run first.
std::uint64_t next_invocation_order();
// The running command's number; a call outside an invocation the router numbered takes a
// fresh one.
std::uint64_t invocation_order();
// Marks the commands run on this thread while it lives as those of one invocation.
class InvocationScope {
 public:
  explicit InvocationScope(std::uint64_t order);
  ~InvocationScope();
  InvocationScope(const InvocationScope&) = delete;
  InvocationScope& operator=(const InvocationScope&) = delete;

 private:
  std::uint64_t previous_;
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

// The argument under `key`: a member given twice keeps the later value.
const Json* find_argument(const Json& args, std::string_view key);

template <class A>
A read_argument(const std::string& command, const char* key, const Json& args) {
  auto invalid = [&](const std::string& message) {
    return DecodeError(fmt::format("invalid args `{}` for command `{}`: {}", key, command, message));
  };
  if (!args.is_object() && !args.is_null())
    throw invalid(fmt::format("invalid type: {}, expected a map", describe_json(args)));
  const Json* value = args.is_object() ? find_argument(args, key) : nullptr;
  if (value == nullptr || (is_optional<A>::value && value->is_null())) {
    if constexpr (is_optional<A>::value) {
      return A{};
    } else {
      throw invalid(fmt::format("command {} missing required key {}", command, key));
    }
  }
  try {
    return Codec<A>::read(*value);
  } catch (const DecodeError& e) {
    throw invalid(e.what());
  }
}

template <class R>
Result<JsonText> answer(R&& result) {
  using T = std::decay_t<R>;
  try {
    if constexpr (std::is_same_v<T, Status>) {
      if (!result.ok()) return std::move(result).take_error();
      return std::string("null");
    } else if constexpr (std::is_same_v<T, Result<JsonText>>) {
      if (!result.ok()) return std::move(result).take_error();
      return std::move(result).value();
    } else if constexpr (is_result<T>::value) {
      if (!result.ok()) return std::move(result).take_error();
      return to_compact(to_json(result.value()));
    } else {
      return to_compact(to_json(result));
    }
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

template <class R, class... A, std::size_t... I>
Result<JsonText> invoke(R (*fn)(const App&, A...), const std::string& name,
                           const std::vector<const char*>& keys, const App& app, const Json& args,
                           std::index_sequence<I...>) {
  std::tuple<std::decay_t<A>...> values;
  try {
    ((std::get<I>(values) = read_argument<std::decay_t<A>>(name, keys[I], args)), ...);
  } catch (const DecodeError& e) {
    return err(e.what());
  }
  // A command that throws still answers its invocation, so the page never waits forever.
  try {
    return answer(fn(app, std::move(std::get<I>(values))...));
  } catch (const std::exception& e) {
    return err(e.what());
  } catch (...) {
    return err("internal error");
  }
}

}  // namespace detail

class CommandTable {
 public:
  template <class R, class... A>
  void add(std::string name, Runs runs, R (*fn)(const App&, A...), std::initializer_list<const char*> keys = {}) {
    std::vector<const char*> key_list(keys);
    if (key_list.size() != sizeof...(A)) throw std::logic_error("argument keys do not match " + name);
    if (commands_.count(name) != 0) throw std::logic_error("command added twice: " + name);
    Command command{name, runs, nullptr};
    command.call = [fn, name, key_list](const App& app, const Json& args) {
      return detail::invoke(fn, name, key_list, app, args, std::index_sequence_for<A...>{});
    };
    commands_.emplace(std::move(name), std::move(command));
  }

  // Exact, case-sensitive match of the whole name.
  const Command* find(std::string_view name) const {
    auto it = commands_.find(std::string(name));
    return it == commands_.end() ? nullptr : &it->second;
  }

  std::size_t size() const { return commands_.size(); }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace core
