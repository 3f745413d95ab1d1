#include "core/cache.h"

#include <mutex>
#include <utility>

#include "core/auth_store.h"
#include "core/store_record.h"

namespace core::cache {
namespace {

// The file's form: the library's two fields, then the account it was saved for (absent in
// files from before libraries were kept per account).
struct CacheFile {
  std::uint64_t synced_at = 0;
  std::vector<MachineWithPlugins> machines;
  Account profile_id;
};

}  // namespace
}  // namespace core::cache

template <>
struct core::Record<core::cache::CacheFile> {
  using C = core::cache::CacheFile;
  static constexpr const char* name = "CacheData";
  static constexpr std::size_t min_array = 2;
  static constexpr auto fields = std::make_tuple(required("synced_at", &C::synced_at),
                                                 required("machines", &C::machines),
                                                 optional("profile_id", &C::profile_id));
};

namespace core::cache {
namespace {

store::Store<CacheFile>& the_store() {
  static store::Store<CacheFile> instance("cache.json");
  return instance;
}

bool owned_by(const Account& owner, const Account& account) { return owner && account && *owner == *account; }

std::vector<MachineHead> heads_of(const std::vector<MachineWithPlugins>& machines) {
  std::vector<MachineHead> heads;
  heads.reserve(machines.size());
  for (const auto& m : machines) heads.push_back({m.id, m.name, m.model});
  return heads;
}

// The page's answer for the library last read or saved, beside the file text it was read
// from or saved as and the account it belongs to. While the file holds exactly that text,
// the answer is given again instead of reading every record anew (some 80 ms for 10,000
// plug-ins). Keyed by the text alone, so it holds for any data folder.
class HeldAnswer {
 public:
  struct Held {
    LibraryAnswer answer;
    Account owner;
  };
  std::optional<Held> answer_for(const std::string& file_text) {
    std::lock_guard lock(mutex_);
    if (held_.answer.text.text.empty() || file_text != file_text_) return std::nullopt;
    return held_;
  }
  void hold(std::string file_text, const std::vector<MachineWithPlugins>& machines, std::string answer,
            Account owner) {
    std::vector<MachineHead> heads = heads_of(machines);
    std::lock_guard lock(mutex_);
    file_text_ = std::move(file_text);
    held_ = {{JsonText{std::move(answer)}, std::move(heads)}, std::move(owner)};
  }

 private:
  std::mutex mutex_;
  std::string file_text_;
  Held held_;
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

Result<std::filesystem::path> cache_path(const App& app) { return the_store().file(app); }

store::Turn take_turn() { return the_store().take_turn(); }

namespace {

// The library of the file when it belongs to `account`.
Result<std::optional<CacheData>> found_library(store::Loaded<CacheFile> loaded, const Account& account) {
  switch (loaded.found) {
    case store::Found::Record:
      if (!owned_by(loaded.record.profile_id, account)) return std::optional<CacheData>();
      return std::optional<CacheData>(CacheData{loaded.record.synced_at, std::move(loaded.record.machines)});
    case store::Found::Missing:
    case store::Found::Unparsable:
      return std::optional<CacheData>();
    case store::Found::NoFolder:
    case store::Found::Unreadable:
      break;
  }
  return err(std::move(loaded.error));
}

}  // namespace

Result<std::optional<CacheData>> load(const App& app, const Account& account) {
  return found_library(the_store().read(app), account);
}

Status save(const App& app, const CacheData& library, const Account& account) {
  auto turn = take_turn();
  return save(app, library, account, turn);
}

Status save(const App& app, const CacheData& library, const Account& account, store::Turn& held) {
  the_store().check(held);
  auto file = cache_path(app);
  if (!file) return err(file.error());
  std::string text;
  std::string answer;
  try {
    Json json = to_json(library);
    answer = to_compact(json);
    json["profile_id"] = to_json(account);
    text = to_pretty(json);
  } catch (const std::exception& e) {
    return err(e.what());
  }
  if (auto written = store::replace_file(*file, text); !written) return written;
  held_answer().hold(std::move(text), library.machines, std::move(answer), account);
  return {};
}

Result<std::optional<LibraryAnswer>> library_answer(const App& app, const Account& account) {
  auto file = cache_path(app);
  if (!file) return err(file.error());
  std::lock_guard one_at_a_time(load_mutex());
  store::FileText text = store::read_text(*file);
  if (text.status == store::ReadStatus::Ok) {
    if (auto held = held_answer().answer_for(text.text)) {
      if (!owned_by(held->owner, account)) return std::optional<LibraryAnswer>();
      return std::optional<LibraryAnswer>(std::move(held->answer));
    }
  }
  std::string file_text = text.status == store::ReadStatus::Ok ? text.text : std::string();
  auto loaded = store::record_from<CacheFile>(std::move(text));
  if (loaded.found == store::Found::NoFolder || loaded.found == store::Found::Unreadable)
    return err(std::move(loaded.error));
  if (loaded.found != store::Found::Record) return std::optional<LibraryAnswer>();
  const Account owner = std::move(loaded.record.profile_id);
  const CacheData library{loaded.record.synced_at, std::move(loaded.record.machines)};
  std::string answer = to_compact(to_json(library));
  held_answer().hold(std::move(file_text), library.machines, answer, owner);
  if (!owned_by(owner, account)) return std::optional<LibraryAnswer>();
  return std::optional<LibraryAnswer>(LibraryAnswer{JsonText{std::move(answer)}, heads_of(library.machines)});
}

Result<JsonText> load_local_cache(const App& app) {
  auto answer = library_answer(app, auth_store::signed_in_account(app));
  if (!answer) return std::move(answer).take_error();
  if (!answer->has_value()) return JsonText{"null"};
  return std::move((*answer)->text);
}

void warm_up(const App& app) { (void)load_local_cache(app); }

Status persist_cache(const App& app, CacheData data) {
  return save(app, data, auth_store::signed_in_account(app));
}

}  // namespace core::cache
