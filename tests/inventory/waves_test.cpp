// The Waves pass's own rules: roots, the Waves test, identifiers, names, versions, instruments.

#include "inventory/waves_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "inventory/bundle_fixture.h"

namespace {

namespace fs = std::filesystem;
using inventory::waves_scanner::WavesPlugin;

TEST(WavesScanner, IdentifiersAndNames) {
  using inventory::waves_scanner::display_name;
  using inventory::waves_scanner::plugin_id;
  // The last two dotted parts are dropped when both are unsigned 32-bit numbers: "14.0" goes, a
  // lone "14" stays. A leading "+" is accepted and "-" is not; 4294967295 still fits and
  // 4294967296 does not. "1.2.3" stays whole, although its last two parts are numbers.
  const std::pair<const char*, const char*> ids[] = {
      {"com.WavesAudio.Example.14.0", "com.WavesAudio.Example"},
      {"com.WavesAudio.Example.14", "com.WavesAudio.Example.14"},
      {"1.2.3", "1.2.3"},
      {"com.WavesAudio.X.+14.4294967295", "com.WavesAudio.X"},
      {"com.WavesAudio.X.14.4294967296", "com.WavesAudio.X.14.4294967296"},
      {"com.WavesAudio.X.-1.0", "com.WavesAudio.X.-1.0"},
  };
  for (const auto& [in, out] : ids) EXPECT_EQ(plugin_id(in), out) << in;
  // A last word is dropped when it looks like a dotted version, so "14.0" goes while "14" and
  // "x14.0" stay. Surrounding spaces are trimmed too, including the wide space U+3000.
  const std::pair<const char*, const char*> names[] = {
      {"Example Plugin 14.0", "Example Plugin"},
      {"Example 14", "Example 14"},
      {"Example x14.0", "Example x14.0"},
      {"  Example\u3000 14.0.1 ", "Example"},
      {"Solo", "Solo"},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(display_name(in), out) << in;
}

TEST(WavesScanner, BundleTable) {
  test::TempDir dir;
  auto layout = platform::macos_layout(dir.path(), std::nullopt);
  const fs::path waves = dir / "Applications/Waves";
  // Writes one bundle under the given root. The manifest file is created only for non-empty text,
  // so the other bundles have none at all.
  auto bundle = [&](const std::string& root, const std::string& name, std::map<std::string, std::string> plist,
                    const std::string& manifest = "") {
    const fs::path b = waves / root / (name + ".bundle");
    test::write_plist(b / "Contents/Info.plist", plist, test::PlistForm::Binary);
    if (!manifest.empty()) test::write_file(b / "Contents/manifest.yaml", manifest);
  };
  // The signature alone makes this a Waves plugin, whatever its identifier says. It has no name
  // entry, so the expected name "Sig" comes from the bundle's folder.
  bundle("Plug-Ins V14", "Sig", {{"CFBundleSignature", "ksWV"}, {"CFBundleIdentifier", "com.example.thing"},
                                 {"CFBundleShortVersionString", "1.0.0"}, {"CFBundleVersion", "1.0.0"}});
  // The identifier prefix matches in any letter case, and the result keeps the case as written.
  bundle("Plug-Ins V14", "Upper", {{"CFBundleIdentifier", "COM.WAVESAUDIO.X"}, {"CFBundleName", "Upper 14.0"}});
  // Neither the signature nor the identifier matches, so this one counts as seen and skipped.
  bundle("Plug-Ins V14", "Other", {{"CFBundleIdentifier", "com.other.x"}, {"CFBundleSignature", "abcd"}});
  // The tag marks an instrument, and the Windows line ending after it must not spoil the match.
  bundle("Plug-Ins V14", "Synth", {{"CFBundleIdentifier", "com.WavesAudio.Synth.14.0"}},
         "tags:\n- Instrument_Data_NKS_Synth\r\n");
  bundle("Plug-Ins V14", "Verb", {{"CFBundleIdentifier", "com.WavesAudio.Verb.14.0"}, {"CFBundleShortVersionString", "14.2"}},
         "  - Instrument_Data_NKS_FX_Reverb\n");
  // Expected to be an instrument without any manifest, so tags are not the sole way to become one.
  bundle("Plug-Ins V14", "cr8 sampler", {{"CFBundleIdentifier", "com.WavesAudio.CR8.14.0"}});
  // Shortens to the same identifier as the Verb in V14, so one of the two is dropped as a
  // duplicate.
  bundle("Plug-Ins V13", "Verb", {{"CFBundleIdentifier", "com.WavesAudio.Verb.13.0"}});
  // A root needs the "V" and version after "Plug-Ins", so nothing in this folder is seen.
  bundle("Plug-Ins", "Ignored", {{"CFBundleIdentifier", "com.WavesAudio.Ignored"}});
  test::write_file(waves / "Plug-Ins V15", "a file, not a root");
  test::write_file(waves / "Plug-Ins V14/Broken.bundle/Contents/Info.plist", "not a property list");
  test::write_file(waves / "Plug-Ins V14/Loose.bundle", "a file, not a bundle");

  testing::internal::CaptureStderr();
  auto plugins = inventory::waves_scanner::scan_all(layout);
  const std::string log = testing::internal::GetCapturedStderr();
  // Sorts by bytes, where capitals come before small letters: "COM." first, then "com.W", then
  // "com.e". The expected list follows that order.
  std::sort(plugins.begin(), plugins.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  const std::string root14 = (waves / "Plug-Ins V14").string();
  std::vector<WavesPlugin> expected = {
      {"COM.WAVESAUDIO.X", "Upper", root14 + "/Upper.bundle", std::nullopt, false},
      {"com.WavesAudio.CR8", "cr8 sampler", root14 + "/cr8 sampler.bundle", std::nullopt, true},
      {"com.WavesAudio.Synth", "Synth", root14 + "/Synth.bundle", std::nullopt, true},
      {"com.example.thing", "Sig", root14 + "/Sig.bundle", "1.0.0", false},
  };
  // The Verb of whichever root was listed first wins.
  auto verb = std::find_if(plugins.begin(), plugins.end(), [](const auto& p) { return p.id == "com.WavesAudio.Verb"; });
  // Which Verb survives depends on the order the folders are listed in, so its path and version
  // are not fixed. It is checked for what both copies share and then taken out before the exact
  // comparison.
  ASSERT_NE(verb, plugins.end());
  EXPECT_FALSE(verb->is_instrument);
  plugins.erase(verb);
  EXPECT_EQ(plugins, expected);
  EXPECT_NE(log.find("[waves] scanning 2 root(s)"), std::string::npos) << log;
  // V14 holds seven bundle folders and V13 one, eight in all. Other and Broken are skipped, and
  // the second Verb is counted as neither valid nor skipped: 8 - 5 - 2 = 1.
  EXPECT_NE(log.find("[waves] scan complete: 8 bundles seen, 5 valid plugins, 2 skipped"), std::string::npos) << log;

  testing::internal::CaptureStderr();
  EXPECT_TRUE(inventory::waves_scanner::scan_all(platform::macos_layout(dir / "none", std::nullopt)).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[waves] no /Applications/Waves/Plug-Ins V* directories found\n");
  // The Waves folders exist under this same directory, but the Linux layout does not lead to them,
  // so the result is empty.
  EXPECT_TRUE(inventory::waves_scanner::scan_all(platform::linux_layout(dir.path(), std::nullopt)).empty());
}

}  // namespace
