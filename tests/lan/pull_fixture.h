#pragma once
// A pulling application in a temporary folder (its own temporary folder, layout root and data
// folder; signed in), and a test peer that speaks the transfer protocol on loopback.

#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/auth_store.h"
#include "core/store_app.h"
#include "lan/netns.h"
#include "lan/transfer_client.h"
#include "platform/linux/faces.h"
#include "platform/macos/faces.h"
#include "support/test_support.h"

namespace test {

struct RecordingSink final : core::EventSink {
  void emit(const std::string& event, const core::Json& payload) override {
    std::lock_guard lock(mutex);
    events.push_back(event + " " + payload.dump());
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

inline std::string progress(const std::string& stage, const std::string& step, std::uint64_t done, std::uint64_t total) {
  return "pull_progress " + core::Json{{"stage", stage}, {"current_step", step}, {"bytes_done", done},
                                       {"bytes_total", total}}
                                .dump();
}

// A bundle's property list carrying its identifier, as the scan reads it.
inline std::string info_plist(const std::string& bundle_id) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" +
         bundle_id + "</string></dict></plist>\n";
}

// Counts the administrator steps and hands each to another face (or answers `status`).
class CountingAdmin final : public platform::AdminStep {
 public:
  explicit CountingAdmin(std::unique_ptr<platform::AdminStep> inner) : inner_(std::move(inner)) {}
  core::Result<platform::AdminRun> run(const platform::Tools& tools, const std::string& line) override {
    ++runs;
    lines.push_back(line);
    // The script the line runs, named in it as "varnoth_script=$(varnoth_read 'FILE' SIZE)".
    const std::string named = "varnoth_script=$(varnoth_read '";
    if (auto at = line.find(named); at != std::string::npos) {
      at += named.size();
      scripts.push_back(read_file(line.substr(at, line.find('\'', at) - at)));
    }
    if (!inner_) return platform::AdminRun{0, "", ""};
    return inner_->run(tools, line);
  }
  std::atomic<int> runs{0};
  std::vector<std::string> lines;
  std::vector<std::string> scripts;

 private:
  std::unique_ptr<platform::AdminStep> inner_;
};

class RecordingSanitiser final : public platform::BundleSanitiser {
 public:
  void sanitise(const platform::Tools&, const std::filesystem::path& bundle) override { bundles.push_back(bundle); }
  std::vector<std::filesystem::path> bundles;
};

class PullApp {
 public:
  explicit PullApp(const std::string& face = "linux") {
    platform_.name = face;
    platform_.layout.app_data = dir_ / "data";
    platform_.layout.temp_dir = dir_ / "tmp";
    platform_.layout.system_prefix = dir_ / "root";
    std::filesystem::create_directories(dir_ / "tmp");
    auto credentials = std::make_unique<FakeCredentials>();
    credentials_ = credentials.get();
    platform_.credentials = std::move(credentials);
    auto sanitiser = std::make_unique<RecordingSanitiser>();
    sanitiser_ = sanitiser.get();
    platform_.sanitiser = std::move(sanitiser);
    use_admin(face == "linux" ? platform::linux_os::make_admin_step(true) : nullptr);
    // Plenty of room unless a test says otherwise.
    set_df("echo 'Filesystem 1K-blocks Used Available Use% Mounted on'; echo '/dev/x 1 1 999999999 1% /'\n");
  }

  void sign_in(std::optional<std::string> token = "tok", const std::string& profile_id = "profile-1") {
    core::Profile profile{profile_id, "a@b.c", "USER", "ACTIVE", "2024-01-01"};
    ASSERT_TRUE(core::auth_store::save(app_, core::auth_store::AuthState{token, profile}).ok());
  }

  void use_admin(std::unique_ptr<platform::AdminStep> inner) {
    auto admin = std::make_unique<CountingAdmin>(std::move(inner));
    admin_ = admin.get();
    platform_.admin = std::move(admin);
  }
  // A stand-in pkexec: cancels while the file "cancel" exists, else runs its arguments.
  void use_pkexec_stand_in() {
    write_script(dir_ / "bin/pkexec", "[ -e '" + (dir_ / "cancel").string() + "' ] && exit 126\nexec \"$@\"\n");
    platform_.tools.pkexec = (dir_ / "bin/pkexec").string();
    use_admin(platform::linux_os::make_admin_step(false));
  }
  // The macOS face with a stand-in osascript that runs the line of its `do shell script`
  // literal with /bin/sh, as macOS would, with setpriv for sudo, which this system lacks, and
  // the script it runs with GNU cp and tar standing in for the system's `cp -X` and bsdtar
  // (cp, mv and tar taken from PATH, so that a test can put stand-ins there), under that
  // script's own size and digest.
  void use_osascript_stand_in() {
    write_script(dir_ / "bin/osascript", R"sh(script="$2"
line="${script#do shell script \"}"
line="${line%\" with administrator privileges}"
line="$(printf '%s' "$line" | sed 's/\\\(.\)/\1/g; s|/usr/bin/sudo -n -u "#$varnoth_user" --|setpriv --reuid="$varnoth_user" --regid=0 --clear-groups --|g')"
file="$(printf '%s' "$line" | sed -n "s|.*varnoth_script=\$(varnoth_read '\([^']*\)' .*|\1|p")"
if [ -n "$file" ]; then
  sed 's#/bin/cp -X -R #cp -R #g; s#/bin/mv #mv #g; s#/usr/bin/tar #tar #g; s# --no-mac-metadata##g' "$file" > "$file.gnu"
  old=$(sha256sum < "$file" | cut -c1-64)
  new=$(sha256sum < "$file.gnu" | cut -c1-64)
  size=$(wc -c < "$file.gnu")
  line="$(printf '%s' "$line" | sed "s|$old|$new|; s|varnoth_read '$file' [0-9]*|varnoth_read '$file.gnu' $size|")"
fi
exec /bin/sh -c "$line"
)sh");
    platform_.tools.osascript = (dir_ / "bin/osascript").string();
    use_admin(platform::macos::make_admin_step());
  }
  void set_df(const std::string& body) {
    write_script(dir_ / "bin/df", body);
    platform_.tools.df = (dir_ / "bin/df").string();
  }

  // The "varnoth-" entries of the temporary folder.
  std::vector<std::string> staging_entries() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "tmp"))
      if (e.path().filename().string().rfind("varnoth-", 0) == 0) out.push_back(e.path().string());
    return out;
  }

  const core::App& app() const { return app_; }
  std::filesystem::path root() const { return dir_ / "root"; }
  std::filesystem::path tmp() const { return dir_ / "tmp"; }
  const TempDir& dir() const { return dir_; }
  RecordingSink& events() { return sink_; }
  CountingAdmin& admin() { return *admin_; }
  RecordingSanitiser& sanitiser() { return *sanitiser_; }
  platform::Platform& platform() { return platform_; }

 private:
  TempDir dir_;
  platform::Platform platform_;
  FakeCredentials* credentials_ = nullptr;
  CountingAdmin* admin_ = nullptr;
  RecordingSanitiser* sanitiser_ = nullptr;
  RecordingSink sink_;
  InlineExecutor executor_;
  core::AppState state_;
  core::App app_{platform_, sink_, executor_, state_};
};

// A peer's transfer server on 127.0.0.1: /health and /plugin/<encoded id>.
class TestPeer {
 public:
  TestPeer() {
    server_.Get("/health", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        user_agents.push_back(req.has_header("User-Agent") ? req.get_header_value("User-Agent") : "none");
      }
      res.status = health_status;
      if (!health_location.empty()) res.set_header("Location", health_location);
      res.set_content("ok", "text/plain");
    });
    server_.Get(R"(/plugin/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        targets.push_back(req.target);
        profile_ids.push_back(req.get_header_value("X-Profile-Id"));
        user_agents.push_back(req.has_header("User-Agent") ? req.get_header_value("User-Agent") : "none");
      }
      res.status = plugin_status;
      if (plugin_status != 200) {
        res.set_content(error_body, "text/plain");
        return;
      }
      const std::string body = archive;
      const std::size_t announced = announced_length ? announced_length : body.size();
      const std::size_t sent = std::min(body.size(), announced - short_by);
      const std::size_t pause_at = stall_after ? std::min(stall_after, sent) : sent;
      res.set_content_provider(announced, "application/gzip",
                               [this, body, sent, pause_at](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == pause_at && pause_at < sent) {
                                   // Silent, with the connection open, until the test ends.
                                   while (!closing_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                   return false;
                                 }
                                 if (offset >= sent) return false;  // the connection ends early
                                 const std::size_t end = offset < pause_at ? pause_at : sent;
                                 sink.write(body.data() + offset, end - offset);
                                 return true;
                               });
    });
    port = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the server runs would be lost, and the join would wait forever.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestPeer() {
    closing_ = true;
    server_.stop();
    thread_.join();
  }

  void serve_file(const std::filesystem::path& file) { archive = read_file(file); }

  int port = 0;
  int health_status = 200;
  std::string health_location;  // a Location header for /health
  int plugin_status = 200;
  std::string error_body;
  std::string archive;
  std::size_t announced_length = 0;  // 0: the body's size
  std::size_t short_by = 0;          // bytes of the announced length never sent
  std::size_t stall_after = 0;       // bytes sent before the peer falls silent (0: never)
  std::vector<std::string> targets;
  std::vector<std::string> profile_ids;
  std::vector<std::string> user_agents;  // "none" for a request without one

 private:
  std::mutex mutex_;
  std::atomic<bool> closing_{false};
  httplib::Server server_;
  std::thread thread_;
};

}  // namespace test
