#pragma once
// The multicast DNS service responder and browser as the rest of the program sees it: a
// service record to publish, the events of a browse, and the operations of a responder.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace lan::mdns {

// One TXT property: the key, and the value when the entry has "=".
struct TxtProperty {
  std::string key;
  std::optional<std::string> value;

  bool operator==(const TxtProperty&) const = default;
};

// A service as published and as resolved.
struct ServiceInfo {
  std::string type;      // "_varnoth._tcp.local."
  std::string instance;  // "Varnoth-12"
  std::string host;      // "varnoth-12.local."
  std::set<std::uint32_t> addresses;  // IPv4, host order; empty: each interface's own address
  std::uint16_t port = 0;
  std::vector<TxtProperty> txt;

  std::string full_name() const { return instance + "." + type; }
  bool operator==(const ServiceInfo&) const = default;

  // A record the responder can publish: the address is a dotted IPv4 text ("0.0.0.0" means
  // each interface's own address), every name fits its length limits and every TXT entry
  // "key=value" fits in 255 bytes.
  static core::Result<ServiceInfo> make(std::string type, std::string instance, std::string host,
                                        const std::string& address, std::uint16_t port,
                                        std::vector<TxtProperty> txt);
};

// The TXT entries of a record on the wire, and back.
std::vector<std::string> txt_strings(const std::vector<TxtProperty>& txt);
std::vector<TxtProperty> txt_properties(const std::vector<std::string>& strings);

struct SearchStarted {};
struct ServiceFound {
  std::string type, full_name;
};
struct ServiceResolved {
  ServiceInfo info;
};
struct ServiceRemoved {
  std::string type, full_name;
};
struct SearchStopped {};
using BrowseEvent = std::variant<SearchStarted, ServiceFound, ServiceResolved, ServiceRemoved, SearchStopped>;

// The events of one browse, in order. The responder pushes; one reader waits.
class EventStream {
 public:
  void push(BrowseEvent event) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      queue_.push_back(std::move(event));
    }
    wake_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_all();
  }
  // The next event; none once the stream is closed and drained.
  std::optional<BrowseEvent> next() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    auto e = std::move(queue_.front());
    queue_.pop_front();
    return e;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<BrowseEvent> queue_;
  bool closed_ = false;
};

// The responder runs on a thread of its own; these calls hand it a message and do not wait
// for the network.
class Responder {
 public:
  virtual ~Responder() = default;
  // Never join or answer on the interface of that name.
  virtual core::Status disable_interface(const std::string& name) = 0;
  virtual core::Status register_service(const ServiceInfo& info) = 0;
  virtual core::Status unregister(const std::string& full_name) = 0;
  // A new browse of the type: from now on its resolutions and removals go to this stream
  // only (an earlier stream of the type stays open and gets nothing more).
  virtual core::Result<std::shared_ptr<EventStream>> browse(const std::string& type) = 0;
};

// Record lifetimes of the published records, shorter in tests.
struct Ttls {
  std::uint32_t host = 120;     // SRV and A
  std::uint32_t service = 4500;  // PTR and TXT
};

// The responder of this program on UDP 224.0.0.251:5353.
core::Result<std::shared_ptr<Responder>> make_asio_responder(Ttls ttls = {});

}  // namespace lan::mdns
