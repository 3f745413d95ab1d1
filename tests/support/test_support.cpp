/*
 * Gives tests temporary folders, whole-file reads and writes, polling for a condition, and
 * environment changes that undo themselves. TempDir and ScopedEnv act in their constructors and
 * put things back in their destructors, so nested changes to one variable must end in reverse
 * order.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test {

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "vntest-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code a failed removal is ignored; an exception leaving a destructor would end
  // the process.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace test

namespace test {

bool eventually(const std::function<bool()>& reached, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reached()) {
    // The condition is asked before the clock, so even a limit of zero tries it once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void write_script(const std::filesystem::path& file, const std::string& body) {
  write_file(file, "#!/bin/sh\n" + body);
  std::filesystem::permissions(file, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Copied before the change below, which may invalidate getenv's pointer.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

namespace {

std::string prefixed_path(const std::filesystem::path& folder) {
  const char* old = std::getenv("PATH");
  // No colon without an old PATH: an empty entry would mean the current folder.
  return old ? folder.string() + ":" + old : folder.string();
}

}  // namespace

PathPrefix::PathPrefix(const std::filesystem::path& folder) : path_("PATH", prefixed_path(folder)) {}

}  // namespace test
