#include "inventory/held_records.h"

#include <mutex>
#include <string>
#include <utility>

#include "core/store_record.h"

namespace inventory {
namespace {

template <class T>
class Held {
 public:
  std::shared_ptr<const T> load(const core::Result<std::filesystem::path>& file) {
    if (!file) return empty();
    core::store::FileText text = core::store::read_text(*file);
    if (text.status != core::store::ReadStatus::Ok) return empty();
    {
      std::lock_guard lock(mutex_);
      if (record_ && text.text == text_) return record_;
    }
    std::string read = text.text;
    auto loaded = core::store::record_from<T>(std::move(text));
    if (loaded.found != core::store::Found::Record) return empty();
    auto record = std::make_shared<const T>(std::move(loaded.record));
    std::lock_guard lock(mutex_);
    text_ = std::move(read);
    record_ = record;
    return record;
  }

 private:
  static std::shared_ptr<const T> empty() { return std::make_shared<const T>(); }

  std::mutex mutex_;
  std::string text_;
  std::shared_ptr<const T> record_;
};

}  // namespace

std::shared_ptr<const core::ScanState> load_scan_state(const core::App& app) {
  static Held<core::ScanState> held;
  return held.load(core::scan_state::state_path(app));
}

std::shared_ptr<const core::PluginPaths> load_plugin_paths(const core::App& app) {
  static Held<core::PluginPaths> held;
  return held.load(core::plugin_paths::paths_file(app));
}

}  // namespace inventory
