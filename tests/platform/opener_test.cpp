/*
 * Checks how links are opened and items are shown in the file manager, with scripts called open
 * and xdg-open ahead of the real programs on PATH. Revealing on Linux first tries D-Bus, so
 * PrivateBus runs a dbus-daemon on a socket in a temporary folder and FileManagerStandIn answers
 * ShowItems on it from a thread of its own. Without that service the opener falls back to xdg-open
 * with the parent folder. The bus must be up and its address in the environment before the opener
 * is used, which the member order of LinuxOpener provides.
 */
#include <gio/gio.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "platform/linux/faces.h"
#include "platform/macos/faces.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Stand-in programs that write the arguments they were given, one per line, to NAME.args.
class StandIns {
 public:
  StandIns() {
    for (const char* name : {"open", "xdg-open"}) {
      fs::path record = dir_ / (std::string(name) + ".args");
      // Written under another name and then renamed, so a test that sees the record always finds
      // it complete.
      test::write_script(dir_ / "bin" / name, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                  record.string() + ".tmp'\nmv '" + record.string() + ".tmp' '" +
                                                  record.string() + "'\n");
    }
  }
  // The arguments `name` was started with, once it has run; none when it did not run.
  std::optional<std::string> args(const std::string& name) const {
    fs::path record = dir_ / (name + ".args");
    // The opener may return before the script has written its record, so this looks every 10 ms
    // for up to five seconds.
    for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(10ms);
    if (!fs::exists(record)) return std::nullopt;
    return test::read_file(record);
  }
  // Looks once and does not wait, so a false answer may only mean "not yet". The tests ask after
  // another record has appeared or after a pause.
  bool ran(const std::string& name) const { return fs::exists(dir_ / (name + ".args")); }
  fs::path bin() const { return dir_ / "bin"; }

 private:
  test::TempDir dir_;
};

TEST(MacOpener, StartsOpenWithTheTargetOrTheRevealOption) {
  StandIns programs;
  test::PathPrefix path(programs.bin());
  auto opener = platform::macos::make_opener();
  // The space and the query must arrive unchanged and in one argument, which makes a single line
  // in the record.
  ASSERT_TRUE(opener->open_external("https://example.com/a b?x=1").ok());
  EXPECT_EQ(programs.args("open"), "https://example.com/a b?x=1\n");
}

// The option and the path are two arguments, hence two lines.
TEST(MacOpener, RevealsWithOpenR) {
  StandIns programs;
  test::PathPrefix path(programs.bin());
  ASSERT_TRUE(platform::macos::make_opener()->reveal("/Library/Audio/Plug-Ins/VST3/Missing.vst3").ok());
  EXPECT_EQ(programs.args("open"), "-R\n/Library/Audio/Plug-Ins/VST3/Missing.vst3\n");
}

TEST(Openers, FailWithTheSystemsTextWhenTheProgramCannotBeStarted) {
  test::TempDir empty;
  // Replaces PATH as a whole instead of adding to it, so an installed open or xdg-open cannot be
  // found either.
  test::ScopedEnv path("PATH", empty.path().string());
  // No socket exists at this address, so the Linux reveal cannot use D-Bus and has to report the
  // start error of xdg-open.
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (empty / "no-bus").string());
  const std::string text = "No such file or directory (os error 2)";
  EXPECT_EQ(platform::macos::make_opener()->open_external("https://example.com").error(), text);
  EXPECT_EQ(platform::macos::make_opener()->reveal("/tmp").error(), text);
  EXPECT_EQ(platform::linux_os::make_opener()->open_external("https://example.com").error(), text);
  EXPECT_EQ(platform::linux_os::make_opener()->reveal("/tmp").error(), text);
}

// When the opening program fails at once, both faces answer with what it said.
TEST(Openers, FailWithWhatTheProgramSaid) {
  test::TempDir dir;
  // The scripts repeat their arguments in the error text, so the message also shows what each face
  // passed, such as -R on macOS.
  for (const char* name : {"open", "xdg-open"})
    test::write_script(dir / "bin" / name, std::string("echo \"") + name + ": no method available for opening $*\" >&2; exit 3\n");
  test::PathPrefix path(dir / "bin");
  test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  EXPECT_EQ(platform::macos::make_opener()->open_external("https://example.com").error(),
            "open: no method available for opening https://example.com");
  EXPECT_EQ(platform::macos::make_opener()->reveal("/tmp/x.vst3").error(),
            "open: no method available for opening -R /tmp/x.vst3");
  EXPECT_EQ(platform::linux_os::make_opener()->open_external("https://example.com").error(),
            "xdg-open: no method available for opening https://example.com");
  // With the bus out of reach the fallback opens the parent, so /tmp/x.vst3 turns into /tmp.
  EXPECT_EQ(platform::linux_os::make_opener()->reveal("/tmp/x.vst3").error(),
            "xdg-open: no method available for opening /tmp");
}

// A message bus of this test's own, with no services that start on demand. It runs as a child
// of the test, so it is reaped when it is stopped.
class PrivateBus {
 public:
  explicit PrivateBus(const fs::path& dir) : address_("unix:path=" + (dir / "bus").string()) {
    test::write_file(dir / "bus.conf",
                     "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>" + address_ + "</listen><auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    fs::path pid_file = dir / "bus.pid";
    // run_process returns only when the daemon ends, so it gets its own thread. The paths are
    // captured as copies because the thread goes on after the constructor's arguments are gone.
    daemon_ = std::thread([dir, pid_file] {
      // exec keeps the process number, so the one the shell wrote before it is the daemon's. The
      // timeout ends a daemon that was never told to stop.
      platform::run_process({"sh", "-c",
                             "echo $$ > '" + pid_file.string() + "'; exec dbus-daemon --nofork --config-file='" +
                                 (dir / "bus.conf").string() + "'"},
                            {.timeout = 120s});
    });
    // Waits up to five seconds for both the socket and the process number. Where dbus-daemon is
    // not installed the socket never appears and the full wait passes.
    for (int i = 0; i < 500 && !(fs::exists(dir / "bus") && fs::exists(pid_file)); ++i)
      std::this_thread::sleep_for(10ms);
    if (fs::exists(pid_file)) pid_ = std::atoi(test::read_file(pid_file).c_str());
    // Looked at again because the loop may also have ended by running out of tries.
    running_ = pid_ > 0 && fs::exists(dir / "bus");
  }
  ~PrivateBus() {
    // The signal has to come before the join: the thread is blocked until the daemon ends.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    daemon_.join();
  }
  bool running() const { return running_; }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  std::thread daemon_;
  pid_t pid_ = 0;
  bool running_ = false;
};

// A file manager on the bus that records the ShowItems calls it receives.
class FileManagerStandIn {
 public:
  explicit FileManagerStandIn(const std::string& address) {
    // The constructor waits on this promise until the service is registered or has failed, so no
    // test can call it too early.
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, ready = std::move(ready)]() mutable { serve(address, ready); });
    if (!started.get()) throw std::runtime_error("file manager stand-in did not start");
  }
  ~FileManagerStandIn() {
    // loop_ is set before serve reports ready, so it is valid here. Quitting the loop lets serve
    // tidy up and end, which the join waits for.
    g_main_loop_quit(loop_);
    thread_.join();
  }
  // Returns a copy made under the lock, since the bus thread may add calls at the same time.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void serve(const std::string& address, std::promise<bool>& ready) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers method calls to the default context of the thread that registered the object.
    // With a context of its own, this thread's loop receives them and not the test's.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    // The message bus flag makes GLib greet the daemon, which a client must do before it can use
    // the bus.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    // A lambda without captures can serve as a C callback; the object reaches it through the last
    // argument, which is the pointer given at registration.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto* me = static_cast<FileManagerStandIn*>(self);
          gchar* text = g_variant_print(parameters, FALSE);
          {
            std::lock_guard lock(me->mutex_);
            me->calls_.push_back(std::string(method) + text);
          }
          g_free(text);
          // The method has no results, but without this empty reply the caller would wait until
          // its own timeout. The call is recorded first, so it is listed by the time the caller
          // gets its answer.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    // The checks run from left to right, so node is not used when it is null. The object is
    // registered before the name is requested, so whoever finds the name also finds the object.
    bool ok = bus != nullptr && node != nullptr &&
              g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                                this, nullptr, nullptr) != 0;
    if (ok) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
          nullptr);
      ok = reply != nullptr;
      if (reply) g_variant_unref(reply);
    }
    // Releases the waiting constructor on failure as well as on success.
    ready.set_value(ok);
    // Blocks until the destructor quits the loop; after a failure it is skipped and only the
    // tidying up is left.
    if (ok) g_main_loop_run(loop_);
    if (node) g_dbus_node_info_unref(node);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_loop_unref(loop_);
    // Must be done on the thread that pushed the context, and before that context is released.
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class LinuxOpener : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running on a machine without dbus-daemon.
    if (!bus_.running()) GTEST_SKIP() << "dbus-daemon is not available";
  }
  // The order of these members matters: the folder holds the bus, and the bus gives the address
  // put in the environment. They are destroyed in reverse, so the bus is stopped before its folder
  // goes.
  test::TempDir dir_;
  PrivateBus bus_{dir_.path()};
  test::ScopedEnv bus_address_{"DBUS_SESSION_BUS_ADDRESS", bus_.address()};
  StandIns programs_;
  test::PathPrefix path_{programs_.bin()};
  std::unique_ptr<platform::Opener> opener_ = platform::linux_os::make_opener();
};

TEST_F(LinuxOpener, OpensWithXdgOpenAndNeverWithOpen) {
  ASSERT_TRUE(opener_->open_external("https://example.com/").ok());
  EXPECT_EQ(programs_.args("xdg-open"), "https://example.com/\n");
  // Asked only after the record of xdg-open has appeared, so the opener has already done its work.
  EXPECT_FALSE(programs_.ran("open"));
}

TEST_F(LinuxOpener, RevealAsksTheFileManagerToShowTheItem) {
  FileManagerStandIn file_manager(bus_.address());
  ASSERT_TRUE(opener_->reveal("/Library/Audio/Plug-Ins/VST3/My Synth.vst3").ok());
  // The path arrives as a file URI with the space written as %20, followed by an empty startup id.
  EXPECT_EQ(file_manager.calls(),
            std::vector<std::string>{"ShowItems(['file:///Library/Audio/Plug-Ins/VST3/My%20Synth.vst3'], '')"});
  // A fallback started by mistake would write its record a little later, so it gets a moment to
  // show itself.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(programs_.ran("xdg-open"));
  EXPECT_FALSE(programs_.ran("open"));
}

// The bus is running but nobody owns the file manager's name, so the call fails and the parent is
// opened. A slash at the end does not count as a level: /home/me/.vst3/Folder.vst3/ gives
// /home/me/.vst3.
TEST_F(LinuxOpener, RevealWithoutAFileManagerOpensTheParentFolder) {
  struct Case {
    const char* path;
    const char* folder;
  } cases[] = {
      {"/home/me/.vst3/Missing.vst3", "/home/me/.vst3\n"},
      {"/home/me/.vst3/Folder.vst3/", "/home/me/.vst3\n"},
      {"/top", "/\n"},
  };
  for (const auto& c : cases) {
    StandIns programs;
    test::PathPrefix path(programs.bin());
    ASSERT_TRUE(opener_->reveal(c.path).ok()) << c.path;
    EXPECT_EQ(programs.args("xdg-open"), c.folder) << c.path;
    EXPECT_FALSE(programs.ran("open"));
  }
}

}  // namespace
