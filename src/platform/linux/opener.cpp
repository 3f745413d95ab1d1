#include <gio/gio.h>

#include <string>

#include "platform/linux/faces.h"
#include "platform/process.h"

namespace platform::linux_os {
namespace {

// How long the file manager may take to take the request.
constexpr int kShowItemsTimeoutMs = 5000;
// How long xdg-open may take to fail (it fails at once when nothing can open the target).
constexpr std::chrono::milliseconds kOpenSettle{3000};

enum class Shown { Yes, No };

// Asks the session's file manager to show the item selected in its folder. A file manager
// that is slow to answer has still received the request.
Shown show_in_file_manager(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return Shown::No;
  // A connection of its own each time, so that the bus in use is the one the environment
  // names now.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* bus = nullptr;
  if (address != nullptr) {
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
  }
  Shown shown = Shown::No;
  if (bus != nullptr) {
    const gchar* uris[] = {uri, nullptr};
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs,
        nullptr, &error);
    if (reply != nullptr) {
      shown = Shown::Yes;
      g_variant_unref(reply);
    } else {
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) shown = Shown::Yes;
      g_error_free(error);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_free(uri);
  return shown;
}

std::string parent_folder(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "/" : parent;
}

class DesktopOpener final : public Opener {
 public:
  core::Status open_external(const std::string& target) override { return spawn_detached({"xdg-open", target}, kOpenSettle); }

  core::Status reveal(const std::string& path) override {
    if (show_in_file_manager(path) == Shown::Yes) return {};
    return spawn_detached({"xdg-open", parent_folder(path)}, kOpenSettle);
  }
};

}  // namespace

std::unique_ptr<Opener> make_opener() { return std::make_unique<DesktopOpener>(); }

}  // namespace platform::linux_os
