#include "core/cache.h"

#include <memory>
#include <mutex>
#include <utility>

#include "core/auth_store.h"
#include "core/store_record.h"

namespace core::cache {
namespace {

store::Store<CacheData>& the_store() {
  static store::Store<CacheData> instance("cache.json");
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
// plug-ins). Keyed by the file's state alone, so it holds for any data folder: the file is
// not read at all while its stamp is settled and unchanged; otherwise it is compared with
// the held text as it is read, and a match stamps the held answer anew. Each state is held
// whole and never changed, so a caller uses it outside the lock without copying the texts.
class HeldAnswer {
 public:
  struct Held {
    LibraryAnswer answer;
    Account owner;
  };

  // The held answer when `file` still holds the text it came from.
  std::optional<Held> answer_for(const std::filesystem::path& file) {
    std::shared_ptr<const State> state = current();
    if (!state) return std::nullopt;
    std::optional<store::FileStamp> stamp = state->stamp;
    if (!store::still_holds(file, *state->file_text, stamp)) return std::nullopt;
    if (!state->stamp || stamp->taken_ns != state->stamp->taken_ns) restamp(state, *stamp);
    return state->held;
  }

  // Holds `answer` for the file text it came from; `stamp` is the state of the file that
  // text was read from (none for a save: the next load compares the text and stamps it).
  void hold(std::string file_text, std::optional<store::FileStamp> stamp,
            const std::vector<MachineWithPlugins>& machines, JsonText answer, Account owner) {
    auto state = std::make_shared<State>();
    state->file_text = std::make_shared<const std::string>(std::move(file_text));
    state->stamp = stamp;
    state->held = {{std::move(answer), heads_of(machines)}, std::move(owner)};
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
  }

 private:
  struct State {
    std::shared_ptr<const std::string> file_text;
    std::optional<store::FileStamp> stamp;
    Held held;
  };

  std::shared_ptr<const State> current() {
    std::lock_guard lock(mutex_);
    return state_;
  }

  // The same answer with the stamp of a state of the file found to hold its text, unless
  // another answer was held meanwhile.
  void restamp(const std::shared_ptr<const State>& seen, const store::FileStamp& stamp) {
    auto state = std::make_shared<State>(*seen);
    state->stamp = stamp;
    std::lock_guard lock(mutex_);
    if (state_ == seen) state_ = std::move(state);
  }

  std::mutex mutex_;
  std::shared_ptr<const State> state_;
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
Result<std::optional<CacheData>> found_library(store::Loaded<CacheData> loaded, const Account& account) {
  switch (loaded.found) {
    case store::Found::Record:
      if (!owned_by(loaded.record.profile_id, account)) return std::optional<CacheData>();
      return std::optional<CacheData>(std::move(loaded.record));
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

Status save(const App& app, const CacheData& library) {
  auto turn = take_turn();
  return save(app, library, turn);
}

Status save(const App& app, const CacheData& library, store::Turn& held) {
  the_store().check(held);
  auto file = cache_path(app);
  if (!file) return err(file.error());
  std::string text;
  std::string answer;
  try {
    Json json = to_json(library);
    answer = to_compact(json);
    text = to_pretty(json);
  } catch (const std::exception& e) {
    return err(e.what());
  }
  if (auto written = store::replace_file(*file, text); !written) return written;
  held_answer().hold(std::move(text), std::nullopt, library.machines, JsonText(std::move(answer)), library.profile_id);
  return {};
}

Result<std::optional<LibraryAnswer>> library_answer(const App& app, const Account& account) {
  auto file = cache_path(app);
  if (!file) return err(file.error());
  std::lock_guard one_at_a_time(load_mutex());
  if (auto held = held_answer().answer_for(*file)) {
    if (!owned_by(held->owner, account)) return std::optional<LibraryAnswer>();
    return std::optional<LibraryAnswer>(std::move(held->answer));
  }
  store::FileText text = store::read_text(*file);
  auto loaded = store::record_from<CacheData>(text);
  if (loaded.found == store::Found::NoFolder || loaded.found == store::Found::Unreadable)
    return err(std::move(loaded.error));
  if (loaded.found != store::Found::Record) return std::optional<LibraryAnswer>();
  const CacheData& library = loaded.record;
  JsonText answer(to_compact_text(library));
  held_answer().hold(std::move(text.text), text.stamp, library.machines, answer, library.profile_id);
  if (!owned_by(library.profile_id, account)) return std::optional<LibraryAnswer>();
  return std::optional<LibraryAnswer>(LibraryAnswer{std::move(answer), heads_of(library.machines)});
}

Result<JsonText> load_local_cache(const App& app) {
  auto answer = library_answer(app, auth_store::signed_in_account(app));
  if (!answer) return std::move(answer).take_error();
  if (!answer->has_value()) return JsonText("null");
  return std::move((*answer)->text);
}

void warm_up(const App& app) { (void)load_local_cache(app); }

Status persist_cache(const App& app, CacheData data) {
  // The sign-in is read within the store's turn: a library that an account signed in since
  // saves (its synchronisation, a scan) either comes after this save and replaces it, or came
  // before it, and then that account is the one read here.
  auto turn = take_turn();
  // A data folder that cannot be reported fails the save itself, whoever is signed in.
  if (auto file = cache_path(app); !file) return err(file.error());
  auto account = auth_store::signed_in_account(app);
  if (!account) return err("Nobody is signed in and the library was not saved");
  if (!data.profile_id) data.profile_id = account;  // a library naming no account is the signed-in one's
  if (*data.profile_id != *account) return err("The library belongs to another account and was not saved");
  return save(app, data, turn);
}

}  // namespace core::cache
