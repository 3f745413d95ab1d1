#pragma once
// An application handle whose data folder lies in a temporary folder, with a 2-worker
// runtime and a sink that records every event in order.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime.h"
#include "core/app.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace test {

struct RecordingSink : core::EventSink {
  void emit(const std::string& event, const core::Json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, core::to_compact(payload));
  }
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

// This computer's name and model as the test chooses them.
struct FixedIdentity : platform::Identity {
  FixedIdentity(std::string n, std::string m) : name(std::move(n)), model(std::move(m)) {}
  std::string machine_name() override { return name; }
  std::string machine_model() override { return model; }
  std::string name, model;
};

// The credential store's one item, in memory.
struct MemoryCredentials : platform::CredentialStore {
  core::Result<std::optional<std::string>> read_token() override {
    std::lock_guard lock(mutex);
    return token;
  }
  core::Status write_token(const std::string& value) override {
    std::lock_guard lock(mutex);
    token = value;
    return {};
  }
  core::Status delete_token() override {
    std::lock_guard lock(mutex);
    token.reset();
    return {};
  }
  std::mutex mutex;
  std::optional<std::string> token;
};

struct AppFixture {
  AppFixture() {
    platform.layout.app_data = dir / "appdata";
    platform.layout.temp_dir = dir.path();
    platform.layout.home = dir / "home";
    platform.identity = std::make_unique<FixedIdentity>("Studio", "Mac14,3");
    platform.credentials = std::make_unique<MemoryCredentials>();
  }
  TempDir dir;
  platform::Platform platform;
  RecordingSink sink;
  app::Runtime runtime{2};
  core::AppState state;
  core::App app{platform, sink, runtime, state};
};

}  // namespace test
