// The files an installer placed outside the plug-in folders, read from a stand-in `pkgutil`.

#include "inventory/extras.h"

#include <gtest/gtest.h>

#include "inventory/inventory_fixture.h"

namespace {

namespace fs = std::filesystem;
using core::PluginPath;

// A stand-in `pkgutil`: the package of a bundle from R/receipts/<stem>.pkgid, the files of a
// package from R/receipts/<package>.files; every call is appended to R/receipts/calls.
void install_pkgutil(const test::InventoryFixture& f) {
  // The root is spliced in as a shell variable ahead of the raw string. Each call is logged before
  // the script can exit or sleep, so failing and slow runs leave a trace too. The exit check
  // precedes any output, and the two blanks after the package id make the caller trim it.
  test::write_script(f.root() / "bin/pkgutil", "r='" + (f.root() / "receipts").string() + "'\n" + R"sh(
echo "$*" >> "$r/calls"
case "$1" in
  --file-info)
    stem=$(basename "$2" .vst3)
    [ -f "$r/$stem.exit" ] && exit "$(cat "$r/$stem.exit")"
    [ -f "$r/$stem.sleep" ] && sleep "$(cat "$r/$stem.sleep")"
    echo "volume: /"
    echo "path: $2"
    [ -f "$r/$stem.pkgid" ] && echo "pkgid: $(cat "$r/$stem.pkgid")  "
    exit 0 ;;
  --files) cat "$r/$2.files" ;;
esac
)sh");
}

// A folder is returned whole when the package owns what is in it; otherwise just its listed files
// are.
TEST(InstallerExtras, ListingsGiveOnlyWhatThePackageOwns) {
  test::InventoryFixture f;
  install_pkgutil(f);
  test::PathPrefix path(f.root() / "bin");
  const fs::path r = f.root();
  auto mk = [&](const std::string& rel) { fs::create_directories(r / rel); };
  auto file = [&](const std::string& rel) { test::write_file(r / rel, "x"); };
  mk("Library/Audio/Plug-Ins/VST3/Synth.vst3");
  file("Library/Application Support/Acme/Data.bin");
  mk("Library/Audio/Presets/Acme");
  file("Library/Audio/Presets/Acme/One.preset");
  mk("Users/Shared/Acme/Presets");
  file("Library/Application Support/Shared Vendor/own.txt");
  // This file is on disk but not in the listing, so Shared Vendor cannot be taken as a whole and
  // own.txt is returned alone.
  file("Library/Application Support/Shared Vendor/foreign.txt");
  mk("Applications/Acme.app");
  test::write_file(r / "receipts/Synth.pkgid", "com.acme.pkg");
  // The listing mixes in a carriage return, padding, a blank line and a duplicate, which must not
  // change the result. It also names broad parents such as Library/Audio, the bundle itself, a
  // file missing from disk, and Acme.app, which exists but lies outside the places accepted for
  // extras.
  test::write_file(r / "receipts/com.acme.pkg.files",
                   "Library\nLibrary/Application Support\nLibrary/Application Support/Acme\n"
                   "Library/Application Support/Acme/Data.bin\nLibrary/Audio\nLibrary/Audio/Presets\n"
                   "Library/Audio/Presets/Acme\r\nLibrary/Audio/Presets/Acme/One.preset\n"
                   "Library/Audio/Plug-Ins/VST3/Synth.vst3\n  Users/Shared/Acme/Presets  \n\n"
                   "Library/Application Support/Shared Vendor\nLibrary/Application Support/Shared Vendor/own.txt\n"
                   "Library/Application Support/Gone.txt\nApplications/Acme.app\nusr/lib/x\n"
                   "Library/Audio/Presets/Acme\n");
  const auto extras = inventory::scanner::find_pkg_extras_async(f.app, r / "Library/Audio/Plug-Ins/VST3/Synth.vst3");
  const std::string R = r.string();
  // Order follows the listing. Data.bin and One.preset are absent because their folders already
  // cover them, and Presets/Acme appears once although it is listed twice.
  EXPECT_EQ(extras, (std::vector<PluginPath>{{"Extra", R + "/Library/Application Support/Acme"},
                                             {"Extra", R + "/Library/Audio/Presets/Acme"},
                                             {"Extra", R + "/Users/Shared/Acme/Presets"},
                                             {"Extra", R + "/Library/Application Support/Shared Vendor/own.txt"}}));
  // One lookup, then one listing. The exact match also proves the trimming, since the script would
  // log trailing blanks in the id.
  EXPECT_EQ(test::read_file(r / "receipts/calls"),
            "--file-info " + R + "/Library/Audio/Plug-Ins/VST3/Synth.vst3\n--files com.acme.pkg\n");

  // No package, a failing tool, a tool past its limit, a package id that looks like an option.
  mk("Library/Audio/Plug-Ins/VST3/Loose.vst3");
  mk("Library/Audio/Plug-Ins/VST3/Failing.vst3");
  mk("Library/Audio/Plug-Ins/VST3/Slow.vst3");
  mk("Library/Audio/Plug-Ins/VST3/Dash.vst3");
  // The package id is valid and its listing exists, so only the exit status can explain an empty
  // result.
  test::write_file(r / "receipts/Failing.pkgid", "com.acme.pkg");
  test::write_file(r / "receipts/Failing.exit", "1");
  test::write_file(r / "receipts/Slow.pkgid", "com.acme.pkg");
  // Sleeps 30 seconds before printing anything, well beyond the 10 allowed below, so waiting for
  // the tool to finish would fail the test.
  test::write_file(r / "receipts/Slow.sleep", "30");
  test::write_file(r / "receipts/Dash.pkgid", "--all");
  for (const char* name : {"Loose", "Failing", "Slow", "Dash"}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(inventory::scanner::find_pkg_extras_async(
                    f.app, r / "Library/Audio/Plug-Ins/VST3" / (std::string(name) + ".vst3"))
                    .empty())
        << name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
  // The empty result is not enough for Dash: the script has no listing for --all and would print
  // none either way. The log shows that the id was not passed on as an argument.
  EXPECT_EQ(test::read_file(r / "receipts/calls").find("--files --all"), std::string::npos);

  // The Linux face has no receipts at all.
  test::InventoryFixture desktop(true);
  EXPECT_TRUE(inventory::scanner::find_pkg_extras_async(desktop.app, "/usr/lib/vst3/Synth.vst3").empty());
}

}  // namespace
