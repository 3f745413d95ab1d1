#include "app/run.h"

#include <pthread.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "app/commands.h"
#include "app/options.h"
#include "app/router.h"
#include "app/runtime.h"
#include "app/setup.h"
#include "core/log_text.h"
#include "shell/automation_bridge.h"
#include "shell/context.h"
#include "shell/event_hub.h"
#include "shell/main_loop.h"
#include "shell/window.h"

namespace app {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message, int status = 1) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

struct ContextJob {
  std::optional<shell::Context> context;
  std::string error;
};

// Builds the application context on a thread of its own with an 8 MiB stack and waits for it.
shell::Context build_context() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
#ifdef __APPLE__
        pthread_setname_np("app-context");
#else
        pthread_setname_np(pthread_self(), "app-context");
#endif
        auto* job = static_cast<ContextJob*>(data);
        try {
          job->context.emplace(shell::build_context(shell::page_files(), shell::window_icon_png()));
        } catch (const std::exception& e) {
          job->error = e.what();
        } catch (...) {
          job->error = "unknown failure";
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.context) fatal("building the application context failed: " + job.error, 101);
  return std::move(*job.context);
}

// With VARNOTH_TRACE_COMMANDS set, one line per answered invocation: its name and whether it
// succeeded (never its arguments or result).
shell::Dispatch traced(shell::Dispatch dispatch) {
  const char* trace = std::getenv("VARNOTH_TRACE_COMMANDS");
  if (trace == nullptr || *trace == '\0') return dispatch;
  return [dispatch](const std::string& name, core::Json args, shell::Answer answer) {
    dispatch(name, std::move(args), [name, answer](core::Result<core::JsonText> result) {
      std::fprintf(stderr, "[shell] %s: %s\n", name.c_str(), result.ok() ? "ok" : "error");
      answer(std::move(result));
    });
  };
}

// The web view's own data and cache, each in a folder of the application's own.
shell::WebStorage web_storage(const platform::Layout& layout) {
  shell::WebStorage storage;
  if (layout.app_data) storage.data = *layout.app_data / "webkit";
  if (layout.app_cache) storage.cache = *layout.app_cache / "webkit";
  return storage;
}

int serve_bridge(const std::string& where, const shell::Context& context, std::optional<std::filesystem::path> images,
                 shell::EventHub& events, const std::function<void()>& setup, const shell::Dispatch& dispatch) {
  auto address = shell::parse_bridge_address(where);
  if (!address.ok()) fatal(address.error(), 2);
  shell::MainLoop main_loop;
  // Every invocation goes through the main thread, as in the window: the main-thread commands
  // run there one at a time, and nothing is served before the setup step has returned.
  shell::AutomationBridge bridge(
      context.files, std::move(images),
      [&main_loop, dispatch](const std::string& name, core::Json args, shell::Answer answer) {
        main_loop.post([dispatch, name, args = std::move(args), answer = std::move(answer)]() mutable {
          dispatch(name, std::move(args), std::move(answer));
        });
      },
      events, shell::bridge_token());
  auto bound = bridge.bind(*address);
  if (!bound.ok()) fatal("running the application failed: " + bound.error());
  std::thread server([&bridge] {
    if (!bridge.serve()) fatal("running the application failed: the bridge stopped serving");
  });
  server.detach();
  setup();
  std::printf("bridge listening on %s\n", bridge.page_address().c_str());
  std::fflush(stdout);
  main_loop.run();
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
#ifdef __GLIBC__
  // Buffers of a megabyte and more (an uploaded image's argument text and its bytes, a
  // library's answer) get pages of their own that go back to the system when freed. glibc
  // would otherwise raise this threshold after each such buffer and place the next ones in its
  // per-thread arenas, which keep the memory: each upload then raised the peak anew.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  auto options = parse_options(argc, argv);
  if (!options.ok()) {
    std::fprintf(stderr, "varnoth: %s\n\n%s", options.error().c_str(), kUsage);
    return 2;
  }
  if (options.value().help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::optional<std::string>& bridge = options.value().bridge;
  shell::Context context = build_context();

  auto native = platform::native_platform();
  if (!native.ok()) fatal("varnoth: " + native.error());
  platform::Platform platform = std::move(native).value();
  Runtime runtime;
  shell::EventHub events;
  core::AppState state;
  core::App app{platform, events, runtime, state};
  const core::CommandTable table = command_table();
  const Router router(table, app);

  auto images = platform.layout.app_data_dir();
  std::optional<std::filesystem::path> images_root;
  if (images.ok()) images_root = images.value() / "images";

  shell::Hooks hooks;
  hooks.setup = [&app] {
    if (auto done = setup(app); !done.ok()) fatal(done.error());
  };
  hooks.dispatch = traced([&router](const std::string& name, core::Json args, shell::Answer answer) {
    router.dispatch(name, std::move(args), std::move(answer));
  });
  hooks.open_external = [&platform](const std::string& url) {
    if (!platform.opener) return;
    if (auto opened = platform.opener->open_external(url); !opened.ok())
      std::fprintf(stderr, "[shell] cannot open %s: %s\n", core::log_text(url).c_str(),
                   core::log_text(opened.error()).c_str());
  };

  int status = bridge ? serve_bridge(*bridge, context, images_root, events, hooks.setup, hooks.dispatch)
                      : shell::run_window(context, images_root, web_storage(platform.layout), events, hooks);
  // Closing the window ends the process; running tasks are not waited for and nothing is torn down.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace app
