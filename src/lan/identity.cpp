/*
 * Decides which staged items of a pulled archive may be installed, by bundle identifier and name
 * stem. items_of makes two passes: the first checks the staged VST3 bundles and collects their
 * stems, and a mismatch ends the call with an error; the second moves the accepted items into the
 * result. bundle_identifier reads both the staged and the installed bundle, so the two are
 * compared under the same rules.
 */
#include "lan/identity.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>

#include "inventory/formats.h"
#include "inventory/metadata.h"
#include "platform/utf8.h"

namespace fs = std::filesystem;

namespace lan::identity {
namespace {

// lstat does not follow links, so a dangling symlink at the destination still counts as something
// installed there.
bool present(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Here stat follows links, and a plain file named .vst3 is no bundle: it goes through the name
// checks of items_of like the other formats.
bool is_vst3_bundle(const staging::InstallItem& item) {
  struct stat st {};
  return item.label == "VST3" && inventory::extension_of(item.source) == "vst3" && ::stat(item.source.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

std::string shown(const fs::path& path) { return platform::lossy_utf8(path.string()); }

void leave_out(const staging::InstallItem& item, const std::string& why) {
  std::fprintf(stderr, "[transfer-client] left out %s: %s\n", shown(item.source).c_str(), why.c_str());
}

}  // namespace

core::Result<std::string> bundle_identifier(const core::App& app, const fs::path& bundle) {
  using inventory::scanner::SourcesOutcome;
  auto sources = inventory::scanner::read_sources(app, bundle, std::nullopt, inventory::scanner::Limits{});
  if (sources.end == SourcesOutcome::End::timed_out)
    return core::err(fmt::format("{}: extraction timeout (15s)", shown(bundle)));
  // Only a timeout is an error. When no metadata is found, apply_identity starts from empty data,
  // and the return below relies on it to fill bundle_id.
  inventory::scanner::PluginData data =
      sources.end == SourcesOutcome::End::found ? std::move(sources.data) : inventory::scanner::PluginData{};
  inventory::scanner::apply_identity(data, bundle);
  return *data.bundle_id;
}

core::Result<std::vector<staging::InstallItem>> items_of(const core::App& app, std::vector<staging::InstallItem> items,
                                                         const std::string& requested) {
  // The staged VST3 bundles: each must be the requested plug-in, and an installed bundle in
  // its place must be too.
  std::set<std::string> stems;            // of the staged VST3 bundles
  std::set<std::string> installed_stems;  // of those that replace an installed bundle
  bool any_vst3 = false;
  for (const auto& item : items) {
    if (!is_vst3_bundle(item)) continue;
    any_vst3 = true;
    auto staged = bundle_identifier(app, item.source);
    if (!staged) return std::move(staged).take_error();
    if (*staged != requested)
      return core::err(fmt::format("the archive's bundle {} has the bundle identifier {}, not {}: nothing was installed",
                                   item.destination.filename().string(), *staged, requested));
    if (present(item.destination)) {
      auto installed = bundle_identifier(app, item.destination);
      if (!installed) return std::move(installed).take_error();
      if (*installed != requested)
        return core::err(fmt::format("{} is installed with the bundle identifier {}, not {}: nothing was installed",
                                     shown(item.destination), *installed, requested));
      // Recorded only after the installed bundle has passed the identifier check. If Foo.vst3 and
      // Foo.component are both staged and installed, "Foo" lands here and the component may be
      // replaced; if only Foo.component is installed, it is left out.
      if (auto stem = inventory::file_stem_text(item.source)) installed_stems.insert(*stem);
    }
    if (auto stem = inventory::file_stem_text(item.source)) stems.insert(*stem);
  }
  if (!any_vst3) return core::err(fmt::format("the archive holds no VST3 bundle of {}: nothing was installed", requested));

  std::vector<staging::InstallItem> kept;
  for (auto& item : items) {
    // Extras skip the name checks, and VST3 bundles have already passed theirs in the first pass.
    if (item.is_extra() || is_vst3_bundle(item)) {
      kept.push_back(std::move(item));
      continue;
    }
    const auto stem = inventory::file_stem_text(item.source);
    if (!stem || !stems.count(*stem)) {
      leave_out(item, "its name is not that of the archive's VST3 bundle");
      continue;
    }
    if (present(item.destination) && !installed_stems.count(*stem)) {
      leave_out(item, fmt::format("{} is installed and does not belong to {}", shown(item.destination), requested));
      continue;
    }
    kept.push_back(std::move(item));
  }
  return kept;
}

}  // namespace lan::identity
