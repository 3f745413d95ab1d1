#pragma once
// An application whose layout is the macOS (or Linux) face rooted in a test's folder, with a
// sink that records events and may act on one, and helpers for the engine's stand-ins.

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime.h"
#include "core/app.h"
#include "inventory/bundle_fixture.h"
#include "library/fixture.h"
#include "platform/macos/faces.h"
#include "support/test_support.h"

namespace test {

struct HookSink : core::EventSink {
  void emit(const std::string& event, const core::Json& payload) override {
    std::function<void(const core::Json&)> hook;
    {
      std::lock_guard lock(mutex);
      events.emplace_back(event, core::to_compact(payload));
      hook = on_event;
    }
    if (hook) hook(payload);
  }
  std::vector<std::string> take_payloads() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& [name, payload] : events) out.push_back(payload);
    events.clear();
    return out;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  std::function<void(const core::Json&)> on_event;
};

// R: the system prefix; R/home: the home folder; R/appdata: the application data folder.
struct InventoryFixture {
  explicit InventoryFixture(bool linux_face = false) {
    platform.layout = linux_face ? platform::linux_layout(root(), root() / "home")
                                 : platform::macos_layout(root(), root() / "home");
    platform.layout.app_data = root() / "appdata";
    platform.layout.exe_dir.reset();
    platform.layout.login_shell = root() / "no-shell";
    platform.identity = std::make_unique<FixedIdentity>("Studio", "Mac14,3");
    platform.credentials = std::make_unique<MemoryCredentials>();
    if (!linux_face) platform.receipts = platform::macos::make_receipts(std::chrono::seconds(2));
  }
  const std::filesystem::path& root() const { return dir.path(); }
  std::filesystem::path vst3(const std::string& name) const { return root() / "Library/Audio/Plug-Ins/VST3" / name; }
  std::filesystem::path user_vst3(const std::string& name) const {
    return root() / "home/Library/Audio/Plug-Ins/VST3" / name;
  }

  TempDir dir;
  platform::Platform platform;
  HookSink sink;
  app::Runtime runtime{2};
  core::AppState state;
  core::App app{platform, sink, runtime, state};
};

// A scan-progress payload as the page receives it.
inline std::string progress(std::uint64_t current, std::uint64_t total, const std::string& name,
                            const std::string& status) {
  return core::to_compact(core::Json{{"current", current}, {"total", total}, {"name", name}, {"status", status}});
}

// A stand-in `osascript`: moves its argument paths into R/.Trash, refuses the whole call when
// one of them is listed in R/refuse, and refuses anything outside R; logs each call's count.
inline void install_osascript(const InventoryFixture& f) {
  std::filesystem::create_directories(f.root() / ".Trash");
  write_script(f.root() / "bin/osascript", "r='" + f.root().string() + "'\n" + R"sh(
while [ "$1" = "-e" ]; do echo "$2" >> "$r/trash-script"; shift 2; done
echo "$#" >> "$r/trash-calls"
for p in "$@"; do
  case "$p" in "$r"/*) ;; *) echo "outside $p" >&2; exit 2 ;; esac
  if [ -f "$r/refuse" ] && grep -qxF "$p" "$r/refuse"; then echo "cannot move $p" >&2; exit 1; fi
done
n=0
for p in "$@"; do n=$((n+1)); mv "$p" "$r/.Trash/$(basename "$p").$$.$n"; done
)sh");
}

}  // namespace test
