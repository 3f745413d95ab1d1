#include "lan/registration.h"

#include <gtest/gtest.h>

#include "core/store_app.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using lan::registration::choose_bundle;

TEST(RegistrationBundleChoice, TakesTheFirstReadableFormatInOrder) {
  struct Case {
    std::vector<std::string> paths, formats;
    std::optional<std::string> chosen;
  } cases[] = {
      {{"/L/Foo.component", "/L/Foo.vst3"}, {"VST3", "Components"}, "/L/Foo.vst3"},
      {{"/L/Foo.vst3", "/L/Foo.component"}, {"Components"}, "/L/Foo.component"},
      {{"/L/Foo.clap", "/L/Foo.vst"}, {"CLAP", "VST"}, "/L/Foo.clap"},
      {{"/L/Foo.vst", "/L/Foo.aaxplugin"}, {"VST", "AAX"}, std::nullopt},
      {{"/L/Foo.vst3"}, {}, std::nullopt},
      {{"/L/Foo.VST3"}, {"VST3"}, std::nullopt},
      {{"/L/vst3"}, {"VST3"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_bundle(c.paths, c.formats), c.chosen) << testing::PrintToString(c.paths);
}

TEST(RegistrationPaths, LabelsEachPathByItsDestinationRoot) {
  test::TempDir dir;
  const fs::path root = dir / "root";
  platform::Platform platform;
  platform.name = "darwin";
  platform.layout = platform::macos_layout(root, dir / "home");
  test::NullSink sink;
  test::InlineExecutor executor;
  core::ManagedState state;
  core::App app{platform, sink, executor, state};
  const std::string vst3 = (root / "Library/Audio/Plug-Ins/VST3").string();
  const std::string a = vst3 + "/A.vst3", b = vst3 + "/Vendor/B.vst3";
  const std::string component = (root / "Library/Audio/Plug-Ins/Components/A.component").string();
  const std::string extra = (root / "Library/Application Support/V/data").string();
  const std::string clap = (root / "Library/Audio/Plug-Ins/CLAP/A.clap").string();
  // Two bundles of one format and two formats: no pairing by position.
  auto recorded = lan::registration::recorded_paths(app, {a, b, component, extra, a, "/elsewhere/thing"},
                                                    {{"VST3", a}, {"CLAP", clap}, {"Components", component}});
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& p : recorded) got.emplace_back(p.format, p.path);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"VST3", a},
                                                                    {"VST3", b},
                                                                    {"Components", component},
                                                                    {"Extra", extra},
                                                                    {"Unknown", "/elsewhere/thing"},
                                                                    {"CLAP", clap}}));
}

}  // namespace
