#pragma once
// An in-memory responder: records what presence asks of it and lets a test play browse
// events into the newest browse of a type.

#include <mutex>
#include <string>
#include <vector>

#include "lan/mdns/responder.h"

namespace test {

class FakeResponder final : public lan::mdns::Responder {
 public:
  ~FakeResponder() override { close_all(); }

  core::Status disable_interface(const std::string& name) override { return note("disable " + name); }
  core::Status register_service(const lan::mdns::ServiceInfo& info) override {
    std::lock_guard lock(mutex_);
    if (refuse_register) return core::err("refused");
    registered.push_back(info);
    calls.push_back("register " + info.full_name());
    return {};
  }
  core::Status unregister(const std::string& full_name) override { return note("unregister " + full_name); }
  core::Result<std::shared_ptr<lan::mdns::EventStream>> browse(const std::string& type) override {
    std::lock_guard lock(mutex_);
    if (refuse_browse) return core::err("refused");
    streams.push_back(std::make_shared<lan::mdns::EventStream>());
    calls.push_back("browse " + type);
    return streams.back();
  }

  // Delivers to the newest browse, as the real responder does.
  void play(lan::mdns::BrowseEvent event) {
    std::lock_guard lock(mutex_);
    streams.back()->push(std::move(event));
  }
  void close_all() {
    std::lock_guard lock(mutex_);
    for (auto& s : streams) s->close();
  }
  std::vector<std::string> take_calls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls, {});
  }

  bool refuse_register = false;
  bool refuse_browse = false;
  std::vector<lan::mdns::ServiceInfo> registered;
  std::vector<std::shared_ptr<lan::mdns::EventStream>> streams;

 private:
  core::Status note(std::string call) {
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(call));
    return {};
  }
  std::mutex mutex_;
  std::vector<std::string> calls;
};

}  // namespace test
