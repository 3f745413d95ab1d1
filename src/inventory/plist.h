#pragma once
// A bundle's property list (binary or XML) whose root is a dictionary.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace inventory {

class PlistDict {
 public:
  // None when the file cannot be read or parsed, or its root is not a dictionary.
  static std::optional<PlistDict> read(const std::filesystem::path& file);

  // The value under `key` when it is a string; none otherwise.
  std::optional<std::string> text(const char* key) const;
  // The same, none also for an empty string.
  std::optional<std::string> non_empty_text(const char* key) const;

 private:
  struct Free {
    void operator()(void* node) const;
  };
  std::shared_ptr<void> root_;
};

}  // namespace inventory
