// One bundle's metadata: the sources in precedence, the readers' rules, the identity and the
// classification, the tool with its limits and the lookup of the tool.

#include "inventory/metadata.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "inventory/bundle_fixture.h"
#include "library/fixture.h"

namespace {

namespace fs = std::filesystem;
using inventory::scanner::PluginData;
using test::BundleBuilder;
using test::PlistForm;
using namespace std::chrono_literals;

// The items as "type name vendor version id [categories]" lines, or "reason: ...".
std::vector<std::string> outcome(const core::Result<std::vector<core::ScanPluginItem>>& r) {
  // A failure becomes a single line too, so a table can state success and failure in the same
  // form.
  if (!r) return {"reason: " + r.error()};
  std::vector<std::string> lines;
  for (const auto& item : *r) {
    // A missing vendor, version or identifier prints as "-", which keeps the fields in place: "fx
    // Deep - - com.acme.deep [Other;]".
    std::string line = item.type + " " + item.name + " " + item.vendor.value_or("-") + " " + item.version.value_or("-") +
                       " " + item.bundle_identifier.value_or("-");
    // Absent categories print nothing, an empty list would print " []", so the two cannot be
    // confused.
    if (item.categories) {
      line += " [";
      for (const auto& c : *item.categories) line += c + ";";
      line += "]";
    }
    lines.push_back(line);
  }
  return lines;
}

TEST(BundleMetadata, SourcesPrecedenceAndClassification) {
  test::AppFixture f;
  // The identifier comes from the bundle's name, not the item's: an item called Keys in Synth.vst3
  // still gets this one.
  const auto synth_id = inventory::scanner::synthetic_bundle_id("Synth");
  struct Case {
    const char* what;
    std::function<void(BundleBuilder&)> build;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"loose commas parse; text and array sub-categories from two classes collapse",
       [](BundleBuilder& b) {
         // The fields come from two sources: name and vendor from the module information, version
         // and identifier from the property list. "Fx| EQ |" is split at the bars and trimmed;
         // merged with ["Fx","Dynamics"] and sorted, it leaves Dynamics and EQ once Fx itself is
         // dropped. The first class gives the name.
         b.plist({{"CFBundleIdentifier", "com.acme.synth"}, {"CFBundleShortVersionString", "3.0"}}, PlistForm::Binary)
             .moduleinfo(R"({"Factory Info":{"Vendor":"Acme",},"Classes":[
               {"Category":"Audio Module Class","Name":"Acme Synth","SubCategories":"Fx| EQ |"},
               {"Category":"Audio Module Class","Name":"Other","SubCategories":["Fx","Dynamics"],},
             ],})");
       },
       {"fx Acme Synth Acme 3.0 com.acme.synth [Dynamics;EQ;]"}},
      {"a parseable module information without an audio class ends the sources",
       [](BundleBuilder& b) {
         // The manifest and the property list here would each give a name, yet neither is used:
         // falling through is for module information that cannot be parsed, not for one that lacks
         // an audio class.
         b.moduleinfo(R"({"Classes":[{"Category":"Component Controller Class","Name":"C"}]})")
             .manifest(R"({"plugin_bundle_name":"M","is_synth":true})")
             .plist({{"CFBundleName", "P"}});
       },
       {"reason: no subcategories"}},
      {"Instrument|Synth gives one instrument item with no categories",
       [](BundleBuilder& b) { b.moduleinfo(test::moduleinfo_with("Keys", "\"Instrument|Synth\"")); },
       {"instrument Keys Acme 2.1 " + synth_id}},
      {"Fx|Instrument gives the instrument item first",
       [](BundleBuilder& b) { b.moduleinfo(test::moduleinfo_with("Both", "\"Fx|Instrument\"")); },
       {"instrument Both Acme 2.1 " + synth_id, "fx Both Acme 2.1 " + synth_id + " [Instrument;]"}},
      {"neither instrument nor effect names the categories",
       [](BundleBuilder& b) { b.moduleinfo(test::moduleinfo_with("Odd", "[\"Analyzer\",\"\"]")); },
       {"reason: not Instrument/Fx (, Analyzer)"}},
      {"a wrong-kind first spelling hides the later one",
       [](BundleBuilder& b) {
         // The empty "Name" is found first, so "name" is not consulted and the item takes the
         // bundle's name, Synth. "Sub Categories" with a space is read like "SubCategories", and
         // Fx alone becomes Other.
         b.moduleinfo(R"({"Classes":[{"Category":"Audio Module Class","Name":"","name":"Hidden","Sub Categories":"Fx"}]})");
       },
       {"fx Synth - - " + synth_id + " [Other;]"}},
      {"a key given twice counts with its later value",
       [](BundleBuilder& b) {
         // A repeated key is not a parse error; the second "Name" replaces the first.
         b.moduleinfo(R"({"Classes":[{"Category":"Audio Module Class","Name":"First","Name":"Second","Sub Categories":"Fx"}]})");
       },
       {"fx Second - - " + synth_id + " [Other;]"}},
      {"module information beside Resources when Resources has none",
       [](BundleBuilder& b) { b.moduleinfo(test::moduleinfo_with("Up", "\"Fx\""), false); },
       {"fx Up Acme 2.1 " + synth_id + " [Other;]"}},
      {"an unparsable module information falls through to the manifest; is_synth with Fx gives both",
       [](BundleBuilder& b) {
         // The manifest gives neither a bundle name nor a vendor, so the name is the plugin_id and
         // the vendor is derived from it. The repeated Fx collapses, and is_synth adds Instrument,
         // which yields an instrument item and also stays as a category of the fx item.
         b.moduleinfo("{not json").manifest(R"({"plugin_id":"uaudio_thing","vst3_categories":["Fx","Fx"],"is_synth":true})");
       },
       {"instrument uaudio_thing Universal Audio - " + synth_id,
        "fx uaudio_thing Universal Audio - " + synth_id + " [Instrument;]"}},
      {"too deeply nested module information yields nothing",
       [](BundleBuilder& b) {
         // These 200 nested arrays are well-formed JSON, so only their depth can be the reason for
         // refusal. Had they counted as parsed, the missing audio class would have ended the
         // sources before the property list.
         b.moduleinfo(std::string(200, '[') + std::string(200, ']'))
             .plist({{"CFBundleDisplayName", "Deep"}, {"CFBundleIdentifier", "com.acme.deep"}});
       },
       {"fx Deep - - com.acme.deep [Other;]"}},
      {"an oversized module information is never read",
       [](BundleBuilder& b) {
         // Trailing spaces are legal in JSON, so the text would parse if read; the padding alone
         // takes it past kMaxJsonBytes. The name Small shows that the property list answered
         // instead.
         b.moduleinfo(test::moduleinfo_with("Big", "\"Fx\"") + std::string(inventory::scanner::kMaxJsonBytes, ' '))
             .plist({{"CFBundleName", "Small"}, {"CFBundleIdentifier", "com.acme.big"}});
       },
       {"fx Small - - com.acme.big [Other;]"}},
      {"a module information of many KiB is read whole",
       [](BundleBuilder& b) { b.moduleinfo(std::string(40000, ' ') + test::moduleinfo_with("Long", "\"Fx\"")); },
       {"fx Long Acme 2.1 " + synth_id + " [Other;]"}},
      {"an unreadable module information in Resources (a folder) hides the one beside it",
       [](BundleBuilder& b) {
         b.moduleinfo(test::moduleinfo_with("Up", "\"Fx\""), false).plist({{"CFBundleName", "Plist"}});
         // A folder bears the name of the expected file, so the path exists but cannot be read.
         // The place is chosen by existence: after the failed read the next source is the property
         // list, not the good copy beside Resources.
         fs::create_directories(b.path() / "Contents/Resources/moduleinfo.json");
       },
       {"fx Plist - - " + synth_id + " [Other;]"}},
      {"a property list alone: copyright cleaned, versions compared",
       [](BundleBuilder& b) {
         // The sign, the year range and the rights phrase are cut from the notice, leaving Acme
         // Audio. Of the two versions, 42 is preferred to the bare 1.0.0.
         b.plist({{"CFBundleName", "Plain"},
                  {"NSHumanReadableCopyright", "\u00A9 2019-2023 Acme Audio. All rights reserved."},
                  {"CFBundleShortVersionString", "1.0.0"},
                  {"CFBundleVersion", "42"}},
                 PlistForm::Binary);
       },
       {"fx Plain Acme Audio 42 " + synth_id + " [Other;]"}},
      {"nothing to read", [](BundleBuilder&) {}, {"reason: no moduleinfo / manifest / Info.plist"}},
  };
  // Each case has its own folder, so no file of an earlier case can answer for it, while the
  // bundle's name stays Synth. Passing no tool limits the sources to the files in the bundle.
  for (const Case& c : cases) {
    test::TempDir dir;
    BundleBuilder bundle(dir / "Synth.vst3");
    c.build(bundle);
    EXPECT_EQ(outcome(inventory::scanner::extract_bundle_plugins(f.app, bundle.path(), std::nullopt)), c.expected)
        << c.what;
  }
}

TEST(BundleMetadata, TextRules) {
  using inventory::scanner::clean_loose_json;
  // Only a comma with a closing bracket after it is dropped; the white space between them stays,
  // here a space and a line break.
  EXPECT_EQ(clean_loose_json("[1, 2 ,\n ]"), "[1, 2 \n ]");
  EXPECT_EQ(clean_loose_json(R"({"a":"x,}"})"), R"({"a":"x}"})");
  // A comma at the end of the text has no bracket after it and is kept, with or without spaces
  // following.
  EXPECT_EQ(clean_loose_json("[1],"), "[1],");
  EXPECT_EQ(clean_loose_json("1,  "), "1,  ");

  using inventory::scanner::synthetic_bundle_id;
  // The literal pins the derivation itself. Changing it would give every bundle that lacks an
  // identifier a new identity.
  EXPECT_EQ(synthetic_bundle_id("abc"), "local:c7c6d99dae348cb5");
  // Case, hyphens, spaces and punctuation do not count: both names reduce to abc.
  EXPECT_EQ(synthetic_bundle_id("A-B c!"), synthetic_bundle_id("abc"));
  // Each character by its own full mapping: a final capital sigma is the ordinary small one.
  EXPECT_EQ(synthetic_bundle_id("ΑΣ"), synthetic_bundle_id("ασ"));
  // The full mapping of İ is i with a combining dot, not the simple mapping i.
  EXPECT_NE(synthetic_bundle_id("İ"), synthetic_bundle_id("i"));

  using inventory::scanner::vendor_from_copyright;
  // A year is cut only when it stands alone as four digits: 2020 in Acme2020 and the five digits
  // 12345 stay. The final full stop goes, the comma before Inc stays, and a notice with nothing
  // left after the sign and the year gives no vendor instead of an empty one.
  const std::pair<const char*, std::optional<std::string>> notices[] = {
      {"\u00A9 2019-2023 Acme. All rights reserved.", "Acme"},
      {"Copyright (c) 2021 Beta Labs, Inc.", "Beta Labs, Inc"},
      {"Acme2020 Sound", "Acme2020 Sound"},
      {"  \u00AE 1999 ", std::nullopt},
      {"(C) 12345 Gamma", "12345 Gamma"},
  };
  for (const auto& [notice, vendor] : notices) EXPECT_EQ(vendor_from_copyright(notice), vendor) << notice;

  // Fx marks the kind of plug-in and is not a category, so it is removed; Other stands in when
  // nothing remains.
  EXPECT_EQ(inventory::scanner::fx_categories({"Fx"}), (std::vector<std::string>{"Other"}));
  // The order given is kept, EQ before Delay, so the sorted categories seen in the bundle cases
  // are not this function's doing.
  EXPECT_EQ(inventory::scanner::fx_categories({"EQ", "Fx", "Delay"}), (std::vector<std::string>{"EQ", "Delay"}));
}

TEST(BundleMetadata, PlistVersionRules) {
  struct Case {
    std::map<std::string, std::string> plist;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {{{"CFBundleShortVersionString", "1.0.0"}, {"CFBundleVersion", "1.0.0.42"}}, std::nullopt},
      {{{"CFBundleShortVersionString", "1.0.0"}, {"CFBundleVersion", "42"}}, "42"},
      {{{"CFBundleShortVersionString", "1.0.0.1"}}, "1.0.0.1"},
      {{{"CFBundleShortVersionString", ""}, {"CFBundleVersion", "7"}}, "7"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    BundleBuilder(dir / "V.vst3").plist(c.plist);
    EXPECT_EQ(inventory::scanner::read_plist_version(dir / "V.vst3"), c.version);
  }
}

TEST(BundleMetadata, ToolOutputAndLimits) {
  test::AppFixture f;
  test::TempDir dir;
  const fs::path tool = dir / "bin" / "moduleinfotool";
  // Behaviour chosen by the bundle's name; the last argument pair is "-output /dev/stdout".
  test::write_script(tool, R"(case "$5" in
  *Json.vst3) echo '{"Classes":[{"Category":"Audio Module Class","Name":"From Tool","SubCategories":"Fx",}]}'; exit 3 ;;
  *Garbage.vst3) echo 'not json' ;;
  *Silent.vst3) ;;
  *Slow.vst3) echo $$ > ")" + (dir / "slow.pid").string() + R"("; sleep 30 ;;
esac
)");
  // The manifest gives each bundle a second source under another name, so the item's name tells
  // which source answered.
  for (const char* name : {"Json", "Garbage", "Silent"}) {
    BundleBuilder b(dir / (std::string(name) + ".vst3"));
    b.manifest(R"({"plugin_bundle_name":"From Manifest"})");
  }
  using inventory::scanner::extract_bundle_plugins;
  // The tool's output counts although it exits with 3 and leaves a loose comma, and it goes ahead
  // of the bundle's manifest.
  auto json = extract_bundle_plugins(f.app, dir / "Json.vst3", tool);
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(json->at(0).name, "From Tool");
  // Unusable output and no output are treated alike: the sources go on to the manifest.
  for (const char* name : {"Garbage", "Silent"}) {
    auto r = extract_bundle_plugins(f.app, dir / (std::string(name) + ".vst3"), tool);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->at(0).name, "From Manifest") << name;
  }

  BundleBuilder slow(dir / "Slow.vst3");
  slow.plist({{"CFBundleName", "Slow"}});
  const auto start = std::chrono::steady_clock::now();
  // The tool's limit is the shorter one here: it is cut off after 300 ms, which leaves most of the
  // 3 s for the other sources.
  auto r = extract_bundle_plugins(f.app, slow.path(), tool, {.extraction = 3s, .tool = 300ms});
  ASSERT_TRUE(r) << r.error();  // the tool was cut off, the property list still read
  EXPECT_EQ(r->at(0).name, "Slow");
  // Shows that neither the script's 30 s sleep nor the whole extraction limit was waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // With the limits the other way round the whole extraction runs out first, and that is an error:
  // the property list is not used. The message names 15s whatever limit was passed, so it does not
  // reflect the 300 ms.
  auto timed = extract_bundle_plugins(f.app, slow.path(), tool, {.extraction = 300ms, .tool = 5s});
  EXPECT_EQ(outcome(timed), (std::vector<std::string>{"reason: extraction timeout (15s)"}));
  // Killed and reaped in both runs: the child recorded last is gone.
  const std::string pid = test::read_file(dir / "slow.pid");
  // Gives the killed process a moment to leave the process table.
  std::this_thread::sleep_for(100ms);
  // The last character is the line break echo wrote after the number. A killed but unreaped child
  // would still have its /proc entry, so its absence shows both steps.
  EXPECT_FALSE(fs::exists("/proc/" + std::string(pid.begin(), pid.end() - 1)));
}

// The places are filled from the last one searched to the first and nothing is removed, so each
// new tool must win over all those found before it.
TEST(BundleMetadata, ToolLookupEndsAtTheLoginShellWithinItsLimit) {
  test::TempDir dir;
  auto layout = platform::macos_layout(dir.path(), dir / "home");
  // Resources is looked for beside this folder, so the bundled tool belongs in app/Resources.
  layout.exe_dir = dir / "app" / "MacOS";
  fs::create_directories(*layout.exe_dir);
  // The path is printed between spaces, which must be trimmed before it can name a file.
  test::write_script(dir / "shell-prints", "echo '  " + (dir / "found" / "moduleinfotool").string() + "  '\n");
  test::write_script(dir / "shell-hangs", "sleep 30\n");
  layout.login_shell = dir / "shell-prints";
  EXPECT_EQ(inventory::scanner::find_moduleinfotool(layout), std::nullopt);  // printed, but nothing there
  // The shell's answer is the same as before; it counts now because the file exists.
  test::write_script(dir / "found" / "moduleinfotool", "");
  EXPECT_EQ(inventory::scanner::find_moduleinfotool(layout), dir / "found" / "moduleinfotool");

  // This folder lies below the layout's own prefix and is searched before the login shell is
  // asked.
  test::write_script(dir / "usr/local/bin/moduleinfotool", "");
  EXPECT_EQ(inventory::scanner::find_moduleinfotool(layout), dir / "usr/local/bin/moduleinfotool");
  // The tool shipped with the application goes before one installed on the system, and its _up_
  // folder, filled next, before Resources itself.
  test::write_script(dir / "app/Resources/moduleinfotool", "");
  EXPECT_EQ(inventory::scanner::find_moduleinfotool(layout), dir / "app/Resources/moduleinfotool");
  test::write_script(dir / "app/Resources/_up_/moduleinfotool", "");
  EXPECT_EQ(inventory::scanner::find_moduleinfotool(layout), dir / "app/Resources/_up_/moduleinfotool");

  // With an empty prefix, no home and no exe_dir, only the login shell is left to ask, and this
  // one hangs.
  auto empty = platform::macos_layout(dir / "nothing", std::nullopt);
  empty.exe_dir.reset();
  empty.login_shell = dir / "shell-hangs";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(inventory::scanner::find_moduleinfotool(empty, 300ms), std::nullopt);
  // The bound leaves a slow machine ample room over the 300 ms limit, yet stays far below the
  // shell's 30 s sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
