#include "core/cache.h"

#include <utility>

#include "core/store_record.h"

namespace core::cache {
namespace {

store::WriterTurn& writer_turn() {
  static store::WriterTurn turn;
  return turn;
}

}  // namespace

Result<std::filesystem::path> cache_path(const App& app) { return store::file_in_app_data(app, "cache.json"); }

store::Turn take_turn() { return writer_turn().take(); }

Result<std::optional<db::CacheData>> load(const App& app) {
  auto loaded = store::load_record<db::CacheData>(cache_path(app));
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

Status save(const App& app, const db::CacheData& library) {
  auto turn = take_turn();
  return save(app, library, turn);
}

Status save(const App& app, const db::CacheData& library, store::Turn& held) {
  writer_turn().check(held);
  return store::save_record(cache_path(app), library);
}

Result<std::optional<db::CacheData>> load_local_cache(const App& app) { return load(app); }

Status persist_cache(const App& app, db::CacheData data) { return save(app, data); }

}  // namespace core::cache
