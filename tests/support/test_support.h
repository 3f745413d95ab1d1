#pragma once
// Helpers shared by the test executables.

#include <filesystem>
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

// Writes an executable shell script.
void write_script(const std::filesystem::path& file, const std::string& body);

// Puts a folder in front of PATH for the lifetime of the object, so that stand-in programs
// in it are found before the system's own.
class PathPrefix {
 public:
  explicit PathPrefix(const std::filesystem::path& folder);
  ~PathPrefix();
  PathPrefix(const PathPrefix&) = delete;
  PathPrefix& operator=(const PathPrefix&) = delete;

 private:
  std::string previous_;
  bool had_previous_;
};

}  // namespace test
