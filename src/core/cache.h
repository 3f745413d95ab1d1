#pragma once
// The library cache: the account's library as last rebuilt from the server or handed back by
// the page, kept in "cache.json" in the application data folder with the account it belongs
// to. Another account's library is never answered.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/app.h"
#include "core/cache_records.h"
#include "core/store_file.h"

namespace core::cache {

// The application data folder joined with "cache.json", or the shell's text.
Result<std::filesystem::path> cache_path(const App& app);

// This store's writer turn, for a caller that must hold it across more than one save.
store::Turn take_turn();

// The account a library belongs to (`CacheData::profile_id`).
using Account = std::optional<std::string>;

// The library saved for `account`; none when the file is missing or damaged or holds the
// library of another or an unknown account; the shell's text when the folder cannot be
// reported, the system's text when the file cannot be read.
Result<std::optional<CacheData>> load(const App& app, const Account& account);

// Replaces the file with exactly `library`, saved for the account it names.
Status save(const App& app, const CacheData& library);
Status save(const App& app, const CacheData& library, store::Turn& held);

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
// being read anew, and without the file being read at all while its stamp shows the state
// it was read in. None when there is no library for `account` (file missing or damaged, or
// the library of another or an unknown account).
Result<std::optional<LibraryAnswer>> library_answer(const App& app, const Account& account);

// Commands, for the account signed in now (none signed in: an unknown account): the library
// of another account is answered as none. The page's library is saved for the account signed
// in: one that names no account (the object form without `profile_id`, the array form) is
// saved as that account's, one that names another account is refused (a copy the page kept
// from an account signed out since neither replaces the library of the account signed in now
// nor is answered to it), and so is any library while nobody is signed in.
Result<JsonText> load_local_cache(const App& app);
Status persist_cache(const App& app, CacheData data);

// Reads the library into the held answer ahead of the page's first request.
void warm_up(const App& app);

}  // namespace core::cache
