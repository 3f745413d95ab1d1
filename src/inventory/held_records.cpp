/*
 * Keeps the last parsed plug-in paths and scan state in memory, so that a file that has not
 * changed need not be parsed again. Each is stored with its file's text and stamp, which are
 * checked before reuse. The paths are handed out as a shared read-only record, whereas the scan
 * state is moved out to its taker and has to be handed back to be reused.
 */
#include "inventory/held_records.h"

#include <mutex>
#include <optional>
#include <utility>

#include "core/store_record.h"

namespace inventory {
namespace {

namespace store = core::store;

// The file's record parsed now, with the text and the stamp of the file it was parsed from;
// none when the file is missing, unreadable or damaged.
template <class T>
struct Parsed {
  T record;
  std::string text;
  std::optional<store::FileStamp> stamp;
};
template <class T>
std::optional<Parsed<T>> parsed(const std::filesystem::path& file) {
  store::FileText text = store::read_text(file);
  auto loaded = store::record_from<T>(text);
  if (loaded.found != store::Found::Record) return std::nullopt;
  return Parsed<T>{std::move(loaded.record), std::move(text.text), text.stamp};
}

class HeldPaths {
 public:
  std::shared_ptr<const core::PluginPaths> load(const core::Result<std::filesystem::path>& file) {
    if (!file) return std::make_shared<const core::PluginPaths>();
    {
      std::lock_guard lock(mutex_);
      if (record_ && store::still_holds(*file, text_, stamp_)) return record_;
    }
    auto read = parsed<core::PluginPaths>(*file);
    // A failed read gives an empty record that is not stored, so the next call tries the file
    // again.
    if (!read) return std::make_shared<const core::PluginPaths>();
    auto record = std::make_shared<const core::PluginPaths>(std::move(read->record));
    // Parsing runs without the lock, so two threads may both parse, and the last to finish is the
    // one held. Earlier callers keep their own shared record.
    std::lock_guard lock(mutex_);
    text_ = std::move(read->text);
    stamp_ = read->stamp;
    record_ = record;
    return record;
  }

 private:
  std::mutex mutex_;
  std::string text_;
  std::optional<store::FileStamp> stamp_;
  std::shared_ptr<const core::PluginPaths> record_;
};

class HeldState {
 public:
  TakenState take(const core::Result<std::filesystem::path>& file) {
    if (!file) return {};
    {
      std::lock_guard lock(mutex_);
      if (held_ && store::still_holds(*file, held_->text, held_->stamp)) {
        TakenState taken = std::move(*held_);
        // Moving the value out leaves the optional filled, so it must be cleared or the next take
        // would hand out an emptied state.
        held_.reset();
        taken.held = true;
        return taken;
      }
    }
    auto read = parsed<core::ScanState>(*file);
    if (!read) return {};
    return {std::move(read->record), std::move(read->text), read->stamp};
  }

  // Replaces whatever was held. The text and stamp must belong to the record, since the next take
  // checks only those against the file.
  void hold(TakenState taken) {
    std::lock_guard lock(mutex_);
    held_ = std::move(taken);
  }

 private:
  std::mutex mutex_;
  std::optional<TakenState> held_;
};

HeldState& held_state() {
  static HeldState held;
  return held;
}

}  // namespace

TakenState take_scan_state(const core::App& app) { return held_state().take(core::scan_state::state_path(app)); }

void hold_scan_state(TakenState taken) { held_state().hold(std::move(taken)); }

std::shared_ptr<const core::PluginPaths> load_plugin_paths(const core::App& app) {
  static HeldPaths held;
  return held.load(core::plugin_paths::paths_file(app));
}

}  // namespace inventory
