#include <gio/gio.h>

#include <string>
#include <vector>

#include "platform/linux/faces.h"

namespace platform::linux_os {
namespace {

class GioTrash final : public Trash {
 public:
  core::Status trash(const std::vector<std::string>& paths) override {
    for (const std::string& path : paths) {
      GFile* file = g_file_new_for_path(path.c_str());
      GError* error = nullptr;
      const bool moved = g_file_trash(file, nullptr, &error);
      g_object_unref(file);
      if (!moved) {
        std::string text = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        return core::err("could not move " + path + " to the Trash: " + text);
      }
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Trash> make_trash() { return std::make_unique<GioTrash>(); }

}  // namespace platform::linux_os
