#pragma once
// The automation bridge: the page, the image cache, the commands and the event stream over
// plain HTTP on a loopback address, for driving the real back end from a browser.
//
//   GET  /, /index.html, /assets/...   the embedded page
//   GET  /images/<absolute path>        a file of the image cache (same scope rule as the window);
//                                       the path percent-encoded as one segment or per segment
//   POST /invoke/<command>              body: the JSON argument object
//                                       200 {"ok": RESULT} or {"error": "TEXT"}
//   GET  /events                        Server-Sent Events, one `data:` line per event:
//                                       {"event": NAME, "payload": VALUE}
//
// Commands, events and images need the token, in the header `X-Bridge-Token` or (for GET
// requests, which an EventSource or an <img> cannot give headers) the query `token=`. The page
// files need none, so that the printed address opens in a browser; the page reads the token
// from its address (`#token=...`). A request whose Host is not the bridge's own address, or
// whose Origin is another origin, is refused with 403. These checks use the request's head
// alone: a refused request's body is never read. A request needs exactly one Host and at most
// one Origin (else 400); its head must arrive within 5 s; an argument body longer than 64 MiB
// (1 MiB when it comes in chunks without a declared length) is refused with 413 and a
// compressed one with 415, each answered {"error": "TEXT"}.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "shell/assets.h"
#include "shell/event_hub.h"
#include "shell/hooks.h"

namespace shell {

struct BridgeAddress {
  std::string host;
  std::uint16_t port = 0;  // 0: any free port
};

// Parses "HOST:PORT" ("[::1]:PORT" for IPv6); only loopback hosts are accepted.
core::Result<BridgeAddress> parse_bridge_address(const std::string& text);

// VARNOTH_BRIDGE_TOKEN when set and not empty, else 32 random hexadecimal digits.
std::string bridge_token();

class AutomationBridge {
 public:
  // `dispatch` is called on a connection's thread; it must hand the invocation to the main
  // thread itself.
  AutomationBridge(const PageFiles& files, std::optional<std::filesystem::path> images_root, Dispatch dispatch,
                   EventHub& events, std::string token);
  ~AutomationBridge();

  // Binds the listening socket; the port is the one actually bound.
  core::Result<BridgeAddress> bind(const BridgeAddress& address);
  // Serves until stop(); call after bind(). False when serving could not start.
  bool serve();
  void stop();

  // "http://HOST:PORT/#token=TOKEN"
  std::string page_address() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
