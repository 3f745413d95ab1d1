#pragma once
// The library rebuild: every machine of the account with all its plug-ins, fetched afresh
// from the cloud service, with favourites marked and this computer's formats taken from the
// recorded plug-in paths.

#include <string>

#include "base/result.h"
#include "core/app.h"
#include "core/cache_records.h"

namespace library {

// Rebuilds the library without saving it, naming no account. With `progress`, emits `scan_progress` events
// ("refreshing") through it. `app` serves the plug-in paths store and machine identity.
core::Result<core::cache::CacheData> build_cache_via_api(const std::string& token, const core::App* progress,
                                                      const core::App& app);

// Command: rebuilds without events, saves the library as the cache for the account whose
// token fetched it and answers it.
core::Result<core::cache::CacheData> sync_from_db(const core::App& app);

}  // namespace library
