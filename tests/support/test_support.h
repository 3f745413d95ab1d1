#pragma once
// Helpers shared by the test executables.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace test {

// A fresh folder under the build's temporary area, removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& text);

}  // namespace test

namespace test {

// Whether `reached` holds within `limit`, asked again every few milliseconds: a test waits
// for a state this way, with a limit far above the time the state takes to come.
bool eventually(const std::function<bool()>& reached, std::chrono::milliseconds limit);

// Writes an executable shell script.
void write_script(const std::filesystem::path& file, const std::string& body);

// Sets (or, given none, removes) an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Puts a folder in front of PATH for the lifetime of the object, so that stand-in programs
// in it are found before the system's own.
class PathPrefix {
 public:
  explicit PathPrefix(const std::filesystem::path& folder);

 private:
  ScopedEnv path_;
};

}  // namespace test
