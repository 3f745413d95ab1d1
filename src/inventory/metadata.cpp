/*
 * Turns one bundle directory into instrument and fx items. read_sources works against a single
 * deadline and stops at the first source that yields a record; apply_identity then fills in a
 * missing identifier, and classify splits the record by category. That order matters, because
 * classify copies the identifier into the items it builds. The file readers keep no shared state
 * and report failure as none, so they can run on pool threads that outlast the caller's wait.
 */
#include "inventory/metadata.h"

#include <openssl/sha.h>
#include <sys/stat.h>

#include <future>
#include <memory>
#include <set>

#include "inventory/files.h"
#include "inventory/formats.h"
#include "inventory/plist.h"
#include "inventory/text.h"
#include "platform/process.h"
#include "platform/utf8.h"

namespace inventory::scanner {
namespace {

using core::Json;
using Clock = std::chrono::steady_clock;

// A dangling link counts as absent, and so does a path that stat cannot reach for some other
// reason.
bool exists_following_links(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string stem_or_empty(const fs::path& bundle) { return file_stem_text(bundle).value_or(""); }

// The value of the first spelling present, whatever its kind; none in a non-object. A member
// given twice counts with its later value.
const Json* lookup(const Json& object, std::initializer_list<const char*> spellings) {
  // Presence decides, not kind: with {"Name": 5, "name": "X"} the spellings {"Name", "name"}
  // answer the number, and the caller's type check then fails without trying "name". The pointer
  // owns nothing, so the document must outlive it.
  if (!object.is_object()) return nullptr;
  for (const char* key : spellings) {
    const Json* found = nullptr;
    for (const auto& [name, value] : core::members(object))
      if (name == key) found = &value;
    if (found != nullptr) return found;
  }
  return nullptr;
}

// Only a zero-length string is refused; a string of blanks passes.
std::optional<std::string> non_empty_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

// Text that the JSON readers take: UTF-8, loose commas cleaned, one value.
std::optional<Json> parse_loose(std::string_view bytes) {
  if (!platform::is_valid_utf8(bytes)) return std::nullopt;
  auto parsed = core::parse_json(clean_loose_json(bytes));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<Json> read_json_file(const fs::path& file) {
  auto bytes = read_file_bytes(file, kMaxJsonBytes);
  if (!bytes) return std::nullopt;
  return parse_loose(*bytes);
}

std::optional<PlistDict> info_plist(const fs::path& bundle) {
  return PlistDict::read(bundle / "Contents" / "Info.plist");
}

std::optional<std::string> plist_version(const std::optional<PlistDict>& dict) {
  if (!dict) return std::nullopt;
  auto short_version = dict->non_empty_text("CFBundleShortVersionString");
  if (short_version && *short_version != "1.0.0") return short_version;
  auto version = dict->non_empty_text("CFBundleVersion");
  if (version && !text::starts_with(*version, "1.0.0")) return version;
  return std::nullopt;
}

std::optional<std::string> plist_bundle_id(const std::optional<PlistDict>& dict) {
  if (!dict) return std::nullopt;
  return dict->non_empty_text("CFBundleIdentifier");
}

// The search resumes behind the inserted text, so a replacement is not scanned again. `what` must
// not be empty, since an empty text matches at every position and the loop would not end.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  std::size_t at = 0;
  while ((at = s.find(what, at)) != std::string::npos) {
    s.replace(at, what.size(), with);
    at += with.size();
  }
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
// Bytes of multi-byte UTF-8 characters are not alphanumeric here, whatever letter they belong to.
bool ascii_alnum(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string replace_years(const std::string& s) {
  auto four_digits = [&](std::size_t i) {
    // The length test comes first and keeps the four index accesses inside the string.
    return i + 4 <= s.size() && ascii_digit(s[i]) && ascii_digit(s[i + 1]) && ascii_digit(s[i + 2]) &&
           ascii_digit(s[i + 3]);
  };
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    // The left neighbour may be neither letter nor digit, the right one only not a digit. "v2020"
    // and "20201" therefore stay, while "2020Acme" becomes " Acme".
    if (four_digits(i) && (i == 0 || !ascii_alnum(s[i - 1])) && (i + 4 == s.size() || !ascii_digit(s[i + 4]))) {
      out += ' ';
      // A range such as "2019-2024" is taken in one step of 9 characters, so its hyphen goes too;
      // a single year takes 4.
      i += (i + 4 < s.size() && s[i + 4] == '-' && four_digits(i + 5)) ? 9 : 4;
      continue;
    }
    out += s[i++];
  }
  return out;
}

}  // namespace

// Only the comma is dropped and the white space after it stays: "[1, 2, ]" becomes "[1, 2 ]". In
// ",,]" just the second comma goes, because the first is followed by another comma.
std::string clean_loose_json(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ',') {
      std::size_t j = i + 1;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r')) ++j;
      if (j < text.size() && (text[j] == ']' || text[j] == '}')) continue;
    }
    out += text[i];
  }
  return out;
}

std::optional<Json> read_moduleinfo(const fs::path& bundle) {
  // The file in Resources when it is there (readable or not), else the one in Contents.
  const fs::path file = bundle / "Contents" / "Resources" / "moduleinfo.json";
  int open_error = 0;
  auto bytes = read_file_bytes(file, kMaxJsonBytes, &open_error);
  // The existence test runs only after a failed open, so a bundle with a readable file in
  // Resources costs no extra stat.
  if (open_error != 0 && !exists_following_links(file))
    bytes = read_file_bytes(bundle / "Contents" / "moduleinfo.json", kMaxJsonBytes);
  if (!bytes) return std::nullopt;
  return parse_loose(*bytes);
}

// Does not fail: with JSON of an unexpected shape each lookup gives null, and the record keeps the
// stem as its name plus whatever the property list offers. Once the JSON has parsed, read_sources
// therefore counts the source as found and consults no later one.
PluginData extract(const fs::path& bundle, const Json& info) {
  PluginData data;
  data.name = stem_or_empty(bundle);
  const Json* factory = lookup(info, {"Factory Info", "factoryInfo"});
  const Json* classes = lookup(info, {"Classes", "classes"});
  // A value of another kind is treated like a missing one, so the loops below can iterate without
  // checking.
  if (classes != nullptr && !classes->is_array()) classes = nullptr;

  auto is_audio_class = [](const Json& element) {
    const Json* category = lookup(element, {"Category", "category"});
    return category != nullptr && category->is_string() && *category == "Audio Module Class";
  };
  // The first audio class alone supplies the name and the fallback version; the categories further
  // down are gathered from all audio classes.
  const Json* module_class = nullptr;
  if (classes != nullptr)
    for (const Json& element : *classes)
      if (is_audio_class(element)) {
        module_class = &element;
        break;
      }
  if (module_class != nullptr)
    if (auto name = non_empty_text(lookup(*module_class, {"Name", "name"}))) data.name = *name;

  if (factory != nullptr) {
    data.vendor = non_empty_text(lookup(*factory, {"Vendor", "vendor"}));
    data.url = non_empty_text(lookup(*factory, {"URL", "url"}));
    data.email = non_empty_text(lookup(*factory, {"E-Mail", "email"}));
  }

  const auto plist = info_plist(bundle);
  data.version = plist_version(plist);
  // The property list has precedence. The class's version is used only when that gave none, and is
  // taken as it stands, "1.0.0" included.
  if (!data.version && module_class != nullptr) data.version = non_empty_text(lookup(*module_class, {"Version", "version"}));

  // The set merges the classes' categories without duplicates and in sorted order: "Fx|Reverb" and
  // ["Fx", "Delay"] give Delay, Fx, Reverb.
  std::set<std::string> categories;
  if (classes != nullptr)
    for (const Json& element : *classes) {
      if (!is_audio_class(element)) continue;
      const Json* sub = lookup(element, {"SubCategories", "subCategories", "Sub Categories"});
      if (sub == nullptr) continue;
      // Array entries are taken unchanged, while a single string is split and trimmed with blank
      // pieces dropped: "Fx| Delay |" gives "Fx" and "Delay".
      if (sub->is_array()) {
        for (const Json& piece : *sub)
          if (piece.is_string()) categories.insert(piece.get<std::string>());
      } else if (sub->is_string()) {
        for (const std::string& piece : text::split(sub->get_ref<const std::string&>(), '|')) {
          std::string trimmed = text::trim(piece);
          if (!trimmed.empty()) categories.insert(std::move(trimmed));
        }
      }
    }
  data.categories.assign(categories.begin(), categories.end());
  data.bundle_id = plist_bundle_id(plist);
  return data;
}

// The task shares ownership of the promise, so it can deliver its result after this object is
// gone. Destroying a future obtained from a promise does not block, which is what makes abandoning
// a slow reader possible. The reader must own what it uses.
PoolReading::PoolReading(const core::App& app, std::function<std::optional<PluginData>()> reader) {
  auto promise = std::make_shared<std::promise<std::optional<PluginData>>>();
  result_ = promise->get_future();
  app.executor.spawn_blocking([promise, reader = std::move(reader)] {
    try {
      promise->set_value(reader());
    } catch (...) {
      // An exception becomes "no record". Were the promise dropped without a value, get() would
      // throw broken_promise in the waiting thread.
      promise->set_value(std::nullopt);
    }
  });
}

// A result that is ready is answered even when the deadline has already passed. get() uses up the
// future, so no further wait may follow an answer; after a timeout the future is still valid.
std::optional<std::optional<PluginData>> PoolReading::wait_until(Clock::time_point deadline) {
  if (result_.wait_until(deadline) != std::future_status::ready) return std::nullopt;
  return result_.get();
}

std::optional<PluginData> read_moduleinfo_source(const fs::path& bundle) {
  auto info = read_moduleinfo(bundle);
  if (!info) return std::nullopt;
  return extract(bundle, *info);
}

PoolReading start_moduleinfo_reading(const core::App& app, const fs::path& bundle) {
  // The path is captured by value because the reading may outlast the caller's reference.
  return PoolReading(app, [bundle] { return read_moduleinfo_source(bundle); });
}

// Writing to /dev/stdout brings the JSON back as captured output, with no temporary file. Whether
// that output parses decides the result.
std::optional<Json> run_moduleinfotool(const fs::path& tool, const fs::path& bundle, std::chrono::milliseconds limit) {
  if (!platform::is_valid_utf8(bundle.native())) return std::nullopt;
  platform::ProcessOptions options;
  options.timeout = limit;
  auto run = platform::run_process(
      {tool.string(), "-create", "-version", "1.0.0", "-path", bundle.string(), "-output", "/dev/stdout"}, options);
  // Output of a run that was cut off may be incomplete, so it is dropped unparsed.
  if (!run.started || run.timed_out) return std::nullopt;
  return parse_loose(run.out);
}

std::optional<PluginData> read_manifest(const fs::path& bundle) {
  auto manifest = read_json_file(bundle / "Contents" / "Resources" / "manifest.json");
  if (!manifest) return std::nullopt;
  PluginData data;
  const Json* id = lookup(*manifest, {"plugin_id"});
  if (auto name = non_empty_text(lookup(*manifest, {"plugin_bundle_name"}))) {
    data.name = *name;
  } else if (id != nullptr && id->is_string()) {
    data.name = id->get<std::string>();
  } else {
    data.name = stem_or_empty(bundle);
  }
  // The first key wins when present, even if its value is not an array; "processor_tags" is then
  // not consulted.
  const Json* tags = lookup(*manifest, {"vst3_categories", "processor_tags"});
  if (tags != nullptr && tags->is_array())
    for (const Json& tag : *tags)
      if (tag.is_string()) data.categories.push_back(tag.get<std::string>());
  // Only a JSON true counts; 1 or "true" does not.
  auto is_true = [&](const char* key) {
    const Json* v = lookup(*manifest, {key});
    return v != nullptr && v->is_boolean() && v->get<bool>();
  };
  // One of the two is always appended, so classify accepts each manifest record. A tag "Fx" on a
  // synth leaves both categories in place and leads to two items.
  data.categories.push_back(is_true("is_synth") || is_true("needs_midi_input") ? "Instrument" : "Fx");
  if (id != nullptr && id->is_string() && text::starts_with(id->get_ref<const std::string&>(), "uaudio_"))
    data.vendor = "Universal Audio";
  const auto plist = info_plist(bundle);
  data.version = plist_version(plist);
  data.bundle_id = plist_bundle_id(plist);
  return data;
}

// "© 2019-2024 Acme Audio, Inc. All rights reserved." loses mark, years and rights phrase, is
// joined to "Acme Audio, Inc. ." and trimmed at the edges to "Acme Audio, Inc".
std::optional<std::string> vendor_from_copyright(std::string_view notice) {
  std::string s = text::trim(notice);
  if (s.empty()) return std::nullopt;
  for (const char* mark : {"\u00A9", "\u00AE", "(c)", "(C)", "Copyright", "copyright", "COPYRIGHT"})
    replace_all(s, mark, " ");
  s = replace_years(s);
  for (const char* rights : {"All rights reserved", "All Rights Reserved", "ALL RIGHTS RESERVED", "all rights reserved"})
    replace_all(s, rights, " ");
  std::string joined;
  for (const std::string& word : text::split_whitespace(s)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  auto edge = [](char c) { return c == ',' || c == '-' || c == '.' || c == ' '; };
  std::size_t begin = 0, end = joined.size();
  while (begin < end && edge(joined[begin])) ++begin;
  while (end > begin && edge(joined[end - 1])) --end;
  // A notice holding only marks and years, such as "© 2024", names nobody.
  if (begin == end) return std::nullopt;
  return joined.substr(begin, end - begin);
}

std::optional<PluginData> read_info_plist_fallback(const fs::path& bundle) {
  const auto plist = info_plist(bundle);
  if (!plist) return std::nullopt;
  PluginData data;
  if (auto name = plist->non_empty_text("CFBundleDisplayName")) {
    data.name = *name;
  } else if (auto bundle_name = plist->non_empty_text("CFBundleName")) {
    data.name = *bundle_name;
  } else if (auto stem = file_stem_text(bundle)) {
    data.name = *stem;
  } else {
    // Here a record needs a name from some place, unlike the other sources, which accept an empty
    // one when the stem is missing.
    return std::nullopt;
  }
  if (auto notice = plist->text("NSHumanReadableCopyright")) data.vendor = vendor_from_copyright(*notice);
  // The category is fixed, so classify makes a single fx item of this record, and fx_categories
  // turns its list into ["Other"].
  data.categories = {"Fx"};
  data.version = plist_version(plist);
  data.bundle_id = plist_bundle_id(plist);
  return data;
}

std::optional<std::string> read_plist_version(const fs::path& bundle) { return plist_version(info_plist(bundle)); }

std::optional<std::string> read_plist_bundle_id(const fs::path& bundle) {
  return plist_bundle_id(info_plist(bundle));
}

// "My Synth 2" and "my-synth 2" both become "mysynth2::" and share one identifier. Changing this
// normalisation or the suffix changes the identifiers made from the same names.
std::string synthetic_bundle_id(std::string_view source) {
  std::string key = text::full_lowercase(text::alphanumerics(source)) + "::";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string id = "local:";
  // Eight digest bytes give sixteen digits, high half first: 0xA7 adds "a7".
  for (int i = 0; i < 8; ++i) {
    id += hex[digest[i] >> 4];
    id += hex[digest[i] & 15];
  }
  return id;
}

std::vector<std::string> fx_categories(const std::vector<std::string>& categories) {
  std::vector<std::string> out;
  for (const std::string& c : categories)
    if (c != "Fx") out.push_back(c);
  if (out.empty()) out.push_back("Other");
  return out;
}

std::optional<fs::path> find_moduleinfotool(const platform::Layout& layout, std::chrono::milliseconds limit) {
  std::vector<fs::path> candidates;
  if (layout.exe_dir) {
    const fs::path resources = layout.exe_dir->parent_path() / "Resources";
    candidates = {*layout.exe_dir / "moduleinfotool", resources / "_up_/moduleinfotool", resources / "moduleinfotool"};
  }
#if defined(VARNOTH_DEV_TOOL_DIR) && !defined(NDEBUG)
  candidates.push_back(fs::path(VARNOTH_DEV_TOOL_DIR) / "moduleinfotool");
#endif
  candidates.insert(candidates.end(), layout.tool_candidates.begin(), layout.tool_candidates.end());
  // The first existing candidate wins, so their order is the precedence, and the shell below is
  // started only when none exists.
  for (const fs::path& candidate : candidates)
    if (exists_following_links(candidate)) return candidate;

  // The login shell sources the user's profile, which may wait for anything: bounded like
  // every other tool run, and killed when it overruns.
  platform::ProcessOptions options;
  options.timeout = limit;
  auto run = platform::run_process({layout.login_shell.string(), "-l", "-c", "which moduleinfotool"}, options);
  if (!run.started || run.timed_out || !platform::is_valid_utf8(run.out)) return std::nullopt;
  std::string found = text::trim(run.out);
  // The whole trimmed output must be one existing path. Anything else printed by the profile or by
  // `which` fails this test and gives none.
  if (found.empty() || !exists_following_links(found)) return std::nullopt;
  return fs::path(found);
}

// The deadline is fixed on entry and each step gets only what remains of it. A source that answers
// without a record passes on to the next, while a wait that runs out ends the whole call.
SourcesOutcome read_sources(const core::App& app, const fs::path& bundle, const std::optional<fs::path>& tool,
                            const Limits& limits, std::optional<PoolReading> first) {
  const auto deadline = Clock::now() + limits.extraction;
  SourcesOutcome outcome;
  auto found = [&](PluginData data) {
    outcome.end = SourcesOutcome::End::found;
    outcome.data = std::move(data);
    return outcome;
  };
  auto timed_out = [&] {
    outcome.end = SourcesOutcome::End::timed_out;
    return outcome;
  };

  if (!first) first = start_moduleinfo_reading(app, bundle);
  auto from_moduleinfo = first->wait_until(deadline);
  if (!from_moduleinfo) return timed_out();
  if (*from_moduleinfo) return found(std::move(**from_moduleinfo));

  if (tool) {
    // Rounded up, so that a tool cut off by what is left of the extraction ends at or after its
    // deadline and the bundle is reported as timed out (rounded down, it ended a fraction of a
    // millisecond early and the bundle was read from its other sources instead).
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return timed_out();
    // The tool gets the smaller of the two limits: with 12 s left its own 5000 ms, with 3.2 s left
    // 3200 ms.
    auto info = run_moduleinfotool(*tool, bundle, std::min(limits.tool, left));
    if (info) {
      // extract also reads the property list from disk, so it runs on the pool where the deadline
      // can cut the wait short.
      auto data = PoolReading(app, [bundle, json = std::move(*info)]() -> std::optional<PluginData> {
                    return extract(bundle, json);
                  }).wait_until(deadline);
      if (!data) return timed_out();
      if (*data) return found(std::move(**data));
    } else if (Clock::now() >= deadline) {
      return timed_out();
    }
  }

  auto from_manifest = PoolReading(app, [bundle] { return read_manifest(bundle); }).wait_until(deadline);
  if (!from_manifest) return timed_out();
  if (*from_manifest) return found(std::move(**from_manifest));

  auto from_plist = PoolReading(app, [bundle] { return read_info_plist_fallback(bundle); }).wait_until(deadline);
  if (!from_plist) return timed_out();
  if (*from_plist) return found(std::move(**from_plist));
  return outcome;
}

std::optional<std::string> apply_identity(PluginData& data, const fs::path& bundle) {
  if (data.bundle_id) return std::nullopt;
  // The stem is preferred to the record's name, so the identifier stays the same whichever source
  // supplied the record.
  std::string source = file_stem_text(bundle).value_or(data.name);
  data.bundle_id = synthetic_bundle_id(source);
  return source;
}

// Matching is exact and case-sensitive. A record with both categories gives two items that share
// the base fields, and only the fx item has its categories set.
core::Result<std::vector<core::ScanPluginItem>> classify(const PluginData& data) {
  auto has = [&](const char* category) {
    return std::find(data.categories.begin(), data.categories.end(), category) != data.categories.end();
  };
  const bool instrument = has("Instrument");
  const bool effect = has("Fx");
  if (!instrument && !effect) {
    if (data.categories.empty()) return core::err(kNoSubcategories);
    std::string joined;
    // ["Delay", "Reverb"] gives "not Instrument/Fx (Delay, Reverb)".
    for (std::size_t i = 0; i < data.categories.size(); ++i) joined += (i == 0 ? "" : ", ") + data.categories[i];
    return core::err("not Instrument/Fx (" + joined + ")");
  }
  core::ScanPluginItem base;
  base.name = data.name;
  base.vendor = data.vendor;
  base.vendor_url = data.url;
  base.vendor_email = data.email;
  base.version = data.version;
  base.bundle_identifier = data.bundle_id;
  std::vector<core::ScanPluginItem> items;
  if (instrument) {
    items.push_back(base);
    items.back().type = "instrument";
  }
  if (effect) {
    items.push_back(base);
    items.back().type = "fx";
    items.back().categories = fx_categories(data.categories);
  }
  return items;
}

core::Result<std::vector<core::ScanPluginItem>> extract_bundle_plugins(const core::App& app, const fs::path& bundle,
                                                                       const std::optional<fs::path>& tool,
                                                                       const Limits& limits) {
  SourcesOutcome outcome = read_sources(app, bundle, tool, limits);
  // Both ends without a record return before the data is used, since it is then still
  // default-constructed.
  if (outcome.end == SourcesOutcome::End::timed_out) return core::err("extraction timeout (15s)");
  if (outcome.end == SourcesOutcome::End::nothing) return core::err(kNoSources);
  apply_identity(outcome.data, bundle);
  return classify(outcome.data);
}

}  // namespace inventory::scanner
