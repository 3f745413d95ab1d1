#pragma once
// An application handle for store tests: the application data folder lies in a fresh
// temporary folder (not created ahead), and the credential store is an in-memory fake.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/app.h"
#include "support/test_support.h"

namespace test {

class FakeCredentials final : public platform::CredentialStore {
 public:
  core::Result<std::optional<std::string>> read_token() override {
    std::this_thread::sleep_for(delay);  // the store's round trip, before it answers
    std::lock_guard lock(mutex);
    ++reads;
    if (fail_read) return core::err("keychain read failed");
    return token;
  }
  core::Status write_token(const std::string& value) override {
    {
      std::lock_guard lock(mutex);
      if (fail_write) return core::err("keychain write failed");
      token = value;
    }
    std::this_thread::sleep_for(delay);  // the item changed; the answer is on its way back
    return {};
  }
  core::Status delete_token() override {
    std::lock_guard lock(mutex);
    if (fail_delete) return core::err("keychain delete failed");
    token.reset();
    return {};
  }

  std::mutex mutex;
  std::optional<std::string> token;
  int reads = 0;
  std::chrono::microseconds delay{0};
  bool fail_read = false;
  bool fail_write = false;
  bool fail_delete = false;
};

struct NullSink final : core::EventSink {
  void emit(const std::string&, const core::Json&) override {}
};

struct InlineExecutor final : core::Executor {
  void spawn(std::function<void()> task) override { task(); }
  void spawn_blocking(std::function<void()> task) override { task(); }
};

class StoreApp {
 public:
  explicit StoreApp(std::unique_ptr<platform::CredentialStore> store = nullptr) {
    platform_.name = "linux";
    platform_.layout.app_data = dir_ / "app data";
    platform_.layout.temp_dir = dir_.path();
    if (store) {
      platform_.credentials = std::move(store);
    } else {
      auto fake = std::make_unique<FakeCredentials>();
      fake_ = fake.get();
      platform_.credentials = std::move(fake);
    }
  }

  const core::App& app() const { return app_; }
  FakeCredentials& credentials() { return *fake_; }
  std::filesystem::path data() const { return *platform_.layout.app_data; }
  std::filesystem::path file(const std::string& name) const { return data() / name; }
  // The shell reports no per-user data folder from now on.
  void lose_data_folder() { platform_.layout.app_data.reset(); }

 private:
  TempDir dir_;
  platform::Platform platform_;
  FakeCredentials* fake_ = nullptr;
  NullSink sink_;
  InlineExecutor executor_;
  core::AppState state_;
  core::App app_{platform_, sink_, executor_, state_};
};

}  // namespace test
