#include "core/cache.h"

#include <mutex>
#include <utility>

#include "core/store_record.h"

namespace core::cache {
namespace {

store::WriterTurn& writer_turn() {
  static store::WriterTurn turn;
  return turn;
}

std::vector<MachineHead> heads_of(const db::CacheData& library) {
  std::vector<MachineHead> machines;
  machines.reserve(library.machines.size());
  for (const auto& m : library.machines) machines.push_back({m.id, m.name, m.model});
  return machines;
}

// The page's answer for the library last read or saved, beside the file text it was read
// from or saved as. While the file holds exactly that text, the answer is given again
// instead of reading every record anew (some 80 ms for 10,000 plug-ins). Keyed by the text
// alone, so it holds for any data folder.
class HeldAnswer {
 public:
  std::optional<LibraryAnswer> answer_for(const std::string& file_text) {
    std::lock_guard lock(mutex_);
    if (answer_.text.text.empty() || file_text != file_text_) return std::nullopt;
    return answer_;
  }
  void hold(std::string file_text, const db::CacheData& library, std::string answer) {
    std::vector<MachineHead> machines = heads_of(library);
    std::lock_guard lock(mutex_);
    file_text_ = std::move(file_text);
    answer_ = {JsonText{std::move(answer)}, std::move(machines)};
  }

 private:
  std::mutex mutex_;
  std::string file_text_;
  LibraryAnswer answer_;
};

HeldAnswer& held_answer() {
  static HeldAnswer held;
  return held;
}

// One load of the answer at a time: the page's first request, arriving while the start-up
// read still runs, waits for it and then finds the answer held.
std::mutex& load_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

Result<std::filesystem::path> cache_path(const App& app) { return store::file_in_app_data(app, "cache.json"); }

store::Turn take_turn() { return writer_turn().take(); }

namespace {

Result<std::optional<db::CacheData>> found_library(store::Loaded<db::CacheData> loaded) {
  switch (loaded.found) {
    case store::Found::Record:
      return std::optional<db::CacheData>(std::move(loaded.record));
    case store::Found::Missing:
    case store::Found::Unparsable:
      return std::optional<db::CacheData>();
    case store::Found::NoFolder:
    case store::Found::Unreadable:
      break;
  }
  return err(std::move(loaded.error));
}

}  // namespace

Result<std::optional<db::CacheData>> load(const App& app) {
  return found_library(store::load_record<db::CacheData>(cache_path(app)));
}

Status save(const App& app, const db::CacheData& library) {
  auto turn = take_turn();
  return save(app, library, turn);
}

Status save(const App& app, const db::CacheData& library, store::Turn& held) {
  writer_turn().check(held);
  auto file = cache_path(app);
  if (!file) return err(file.error());
  std::string text;
  std::string answer;
  try {
    Json json = to_json(library);
    text = to_pretty(json);
    answer = to_compact(json);
  } catch (const std::exception& e) {
    return err(e.what());
  }
  if (auto written = store::replace_file(*file, text); !written) return written;
  held_answer().hold(std::move(text), library, std::move(answer));
  return {};
}

Result<std::optional<LibraryAnswer>> library_answer(const App& app) {
  auto file = cache_path(app);
  if (!file) return err(file.error());
  std::lock_guard one_at_a_time(load_mutex());
  store::FileText text = store::read_text(*file);
  if (text.status == store::ReadStatus::Ok) {
    if (auto answer = held_answer().answer_for(text.text)) return std::optional<LibraryAnswer>(std::move(*answer));
  }
  std::string file_text = text.status == store::ReadStatus::Ok ? text.text : std::string();
  auto library = found_library(store::record_from<db::CacheData>(std::move(text)));
  if (!library) return std::move(library).take_error();
  if (!library->has_value()) return std::optional<LibraryAnswer>();
  std::string answer = to_compact(to_json(**library));
  held_answer().hold(std::move(file_text), **library, answer);
  return std::optional<LibraryAnswer>(LibraryAnswer{JsonText{std::move(answer)}, heads_of(**library)});
}

Result<JsonText> load_local_cache(const App& app) {
  auto answer = library_answer(app);
  if (!answer) return std::move(answer).take_error();
  if (!answer->has_value()) return JsonText{"null"};
  return std::move((*answer)->text);
}

void warm_up(const App& app) { (void)load_local_cache(app); }

Status persist_cache(const App& app, db::CacheData data) { return save(app, data); }

}  // namespace core::cache
