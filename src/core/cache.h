#pragma once
// The library cache: the account's library as last rebuilt from the server or handed back by
// the page, kept in "cache.json" in the application data folder.

#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/db.h"
#include "core/store_file.h"
#include "platform/result.h"

namespace core::cache {

// The application data folder joined with "cache.json", or the shell's text.
Result<std::filesystem::path> cache_path(const App& app);

// This store's writer turn, for a caller that must hold it across more than one save.
store::Turn take_turn();

// The library; none when the file is missing or damaged; the shell's text when the folder
// cannot be reported, the system's text when the file cannot be read.
Result<std::optional<db::CacheData>> load(const App& app);

// Replaces the file with exactly `library`.
Status save(const App& app, const db::CacheData& library);
Status save(const App& app, const db::CacheData& library, store::Turn& held);

// One machine of the library as the held answer names it.
struct MachineHead {
  std::int32_t id = 0;
  std::string name;
  std::string model;
};

// The page's answer for the library as it stands, with the machines it holds.
struct LibraryAnswer {
  JsonText text;
  std::vector<MachineHead> machines;
};

// The library's answer is held while the file keeps the text it was read from or saved as,
// so a page that opens again (or a scan that changed nothing) gets it without every record
// being read anew. None when there is no library (file missing or damaged).
Result<std::optional<LibraryAnswer>> library_answer(const App& app);

// Commands.
Result<JsonText> load_local_cache(const App& app);
Status persist_cache(const App& app, db::CacheData data);

// Reads the library into the held answer ahead of the page's first request.
void warm_up(const App& app);

}  // namespace core::cache
