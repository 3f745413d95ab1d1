#pragma once
// One VST3 bundle's metadata: what the plug-in is called, who makes it, its version, its
// bundle identifier and its categories, read from up to four sources in a fixed precedence
// (module information file, the SDK's `moduleinfotool`, a vendor manifest, the property
// list), and classified into inventory items.

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/app.h"
#include "core/json.h"
#include "core/scan_plugin_item.h"
#include "platform/layout.h"

namespace inventory::scanner {

namespace fs = std::filesystem;

struct PluginData {
  std::string name;
  std::vector<std::string> categories;
  std::optional<std::string> vendor;
  std::optional<std::string> url;
  std::optional<std::string> email;
  std::optional<std::string> version;
  std::optional<std::string> bundle_id;

  bool operator==(const PluginData&) const = default;
};

// How long one bundle's sources and the tools may take.
struct Limits {
  std::chrono::milliseconds extraction{15000};  // all sources of one bundle together
  std::chrono::milliseconds tool{5000};         // one run of `moduleinfotool`, `pkgutil`, the login shell
};

inline constexpr std::size_t kMaxJsonBytes = 10485760;
inline constexpr const char* kNoSources = "no moduleinfo / manifest / Info.plist";
inline constexpr const char* kNoSubcategories = "no subcategories";

// The sources, each giving nothing when it cannot read a record.
std::optional<core::Json> read_moduleinfo(const fs::path& bundle);
PluginData extract(const fs::path& bundle, const core::Json& moduleinfo);
std::optional<core::Json> run_moduleinfotool(const fs::path& tool, const fs::path& bundle,
                                             std::chrono::milliseconds limit = std::chrono::seconds(5));
std::optional<PluginData> read_manifest(const fs::path& bundle);
std::optional<PluginData> read_info_plist_fallback(const fs::path& bundle);
std::optional<std::string> read_plist_version(const fs::path& bundle);
std::optional<std::string> read_plist_bundle_id(const fs::path& bundle);

// Every comma whose next character other than white space is "]" or "}" left out.
std::string clean_loose_json(std::string_view text);
// "local:" and the first 16 hexadecimal digits of SHA-256 over the text's alphanumerics, each
// lower-cased, followed by "::".
std::string synthetic_bundle_id(std::string_view text);
// The categories other than "Fx", or ["Other"] when none remain.
std::vector<std::string> fx_categories(const std::vector<std::string>& categories);
// The vendor named in a copyright notice, or none.
std::optional<std::string> vendor_from_copyright(std::string_view notice);

// Where `moduleinfotool` is: beside the executable, in its bundle's resources, the fixed
// places of the layout, else where the login shell finds it (bounded by `limit`).
std::optional<fs::path> find_moduleinfotool(const platform::Layout& layout,
                                            std::chrono::milliseconds limit = std::chrono::seconds(5));

// A source's reader running on the blocking pool. Waiting for it past a deadline abandons
// it: it finishes by itself and its result is dropped.
class PoolReading {
 public:
  PoolReading(const core::App& app, std::function<std::optional<PluginData>()> reader);
  // A reading already under way elsewhere on the pool, answered through `result`.
  explicit PoolReading(std::future<std::optional<PluginData>> result) : result_(std::move(result)) {}
  // The reader's record (none when it found nothing or threw), or none when the deadline
  // passed first.
  std::optional<std::optional<PluginData>> wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::future<std::optional<PluginData>> result_;
};

// The first source: the record of the module information file, none when it gives none.
std::optional<PluginData> read_moduleinfo_source(const fs::path& bundle);
// The first source, read on the blocking pool from now on.
PoolReading start_moduleinfo_reading(const core::App& app, const fs::path& bundle);

// The sources in precedence order within the extraction limit, counted from the call. The
// readers run on the blocking pool; when the limit passes they are abandoned (their results
// dropped) and the tool is killed. The first source's reading may have been started ahead.
struct SourcesOutcome {
  enum class End { found, nothing, timed_out } end = End::nothing;
  PluginData data;
};
SourcesOutcome read_sources(const core::App& app, const fs::path& bundle, const std::optional<fs::path>& tool,
                            const Limits& limits, std::optional<PoolReading> first = std::nullopt);

// Gives a record without an identifier the synthetic one, made from the bundle's stem (or,
// without a UTF-8 stem, the record's name); answers the text it was made from, if made.
std::optional<std::string> apply_identity(PluginData& data, const fs::path& bundle);

// The record's items, an instrument item before an fx item, or the reason it is neither.
core::Result<std::vector<core::ScanPluginItem>> classify(const PluginData& data);

// The three steps for one bundle; the reason texts as errors.
core::Result<std::vector<core::ScanPluginItem>> extract_bundle_plugins(const core::App& app, const fs::path& bundle,
                                                                       const std::optional<fs::path>& tool,
                                                                       const Limits& limits = {});

}  // namespace inventory::scanner
