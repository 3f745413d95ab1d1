#pragma once
// Which of a pull's staged items belong to the plug-in it asked for. The archive comes from
// the network: its VST3 bundles must carry the requested bundle identifier, read as the scan
// reads it; a bundle of another format is taken only under the name of a staged VST3 bundle;
// and nothing installed under another identifier is removed or replaced.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/app.h"
#include "lan/staging.h"

namespace lan::identity {

// The bundle's identifier as the scan records it: the identifier its metadata gives, else the
// synthetic one made from its name. The SDK's tool is never run here: it loads the plug-in's
// code, and the identifier never comes from it (the scan would take the synthetic one for a
// bundle only the tool can read, as it is taken here).
core::Result<std::string> bundle_identifier(const core::App& app, const std::filesystem::path& bundle);

// The items that may be installed for `requested`, in their order. Fails, touching nothing,
// when no VST3 bundle is staged, when a staged VST3 bundle carries another identifier (the
// error names it), or when one would replace an installed bundle of another identifier.
// Leaves out (with a diagnostic line) a bundle of another format whose name stem is not a
// staged VST3 bundle's, and one that would replace an installed bundle that does not belong to
// an installed VST3 bundle of `requested` of the same name.
core::Result<std::vector<staging::InstallItem>> items_of(const core::App& app, std::vector<staging::InstallItem> items,
                                                         const std::string& requested);

}  // namespace lan::identity
