#pragma once
// The desktop shell on Linux: one GTK window with a WebKit web view showing the embedded page.
//
// Page <-> native contract (the page's bridge module speaks it):
//   - The page is loaded from `varnoth://localhost/index.html`; its files from
//     `varnoth://localhost/<path>`.
//   - Invoke: window.webkit.messageHandlers.varnoth.postMessage(JSON.stringify({id, cmd, args}))
//     `id` is chosen by the page (number or string), `cmd` the command name, `args` the JSON
//     object of named arguments (missing = {}). Other messages (not a string, not such an
//     object) are ignored.
//   - Answer, called on the page once per invocation with string arguments (never a script
//     holding the answer):
//       window.__varnoth_reply(id, true, "RESULT")  RESULT: the command's JSON value as text
//       window.__varnoth_reply(id, false, "TEXT")   the error string, unchanged
//   - Events, called likewise: window.__varnoth_event("NAME", "PAYLOAD") with the payload's
//     JSON text.
//   - Cached images: `varnoth-image://localhost/` + encodeURIComponent(absolutePath); only files
//     whose real path lies inside the images folder are served.
//   - window.open / target=_blank for an http(s) address goes to the system browser.

#include <filesystem>
#include <optional>

#include "shell/context.h"
#include "shell/event_hub.h"
#include "shell/hooks.h"

namespace shell {

// Where the web view keeps its own website data and cache: folders inside the application's
// data and cache folders. Without both it keeps nothing on disk.
struct WebStorage {
  std::optional<std::filesystem::path> data;
  std::optional<std::filesystem::path> cache;
};

// Runs on the main thread: creates the window, runs the setup step, then the event loop until
// the window is closed. Returns the process's exit status.
int run_window(const Context& context, std::optional<std::filesystem::path> images_root, const WebStorage& storage,
               EventHub& events, const Hooks& hooks);

}  // namespace shell
