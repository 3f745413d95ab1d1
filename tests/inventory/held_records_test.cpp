#include "inventory/held_records.h"

#include <gtest/gtest.h>

#include "core/plugin_paths.h"
#include "core/scan_state.h"
#include "inventory/inventory_fixture.h"

namespace {

core::ScanState state_of(const std::string& key, std::uint64_t mtime) {
  core::ScanState state;
  state.entries[key] = {mtime, {core::ScanPluginItem{.name = "Synth", .type = "instrument"}}};
  return state;
}

// A load answers what the file holds now, whoever wrote it and however often it was read.
TEST(HeldRecords, AnswerWhatTheFileHoldsNow) {
  test::InventoryFixture f;
  EXPECT_TRUE(inventory::load_scan_state(f.app)->entries.empty());  // no file yet

  ASSERT_TRUE(core::scan_state::save(f.app, state_of("/a.vst3", 10)));
  EXPECT_EQ(*inventory::load_scan_state(f.app), state_of("/a.vst3", 10));
  EXPECT_EQ(*inventory::load_scan_state(f.app), state_of("/a.vst3", 10));  // held

  ASSERT_TRUE(core::scan_state::set_entry(f.app, "/b.vst3", {20, {}}));  // another writer
  auto both = state_of("/a.vst3", 10);
  both.entries["/b.vst3"] = {20, {}};
  EXPECT_EQ(*inventory::load_scan_state(f.app), both);

  const auto file = *core::scan_state::state_path(f.app);
  test::write_file(file, "{\"entries\": {\"/a.vst3\": {\"mtime\": -1, \"plugins\": []}}}");  // damaged
  EXPECT_TRUE(inventory::load_scan_state(f.app)->entries.empty());
  std::filesystem::remove(file);
  EXPECT_TRUE(inventory::load_scan_state(f.app)->entries.empty());

  // The same text as the held one again answers it, as a fresh parse would.
  ASSERT_TRUE(core::scan_state::save(f.app, both));
  EXPECT_EQ(*inventory::load_scan_state(f.app), both);
}

TEST(HeldRecords, PluginPathsFollowTheFile) {
  test::InventoryFixture f;
  core::PluginPaths first{{{"com.a", {{"VST3", "/a.vst3"}}}}, {"com.a"}};
  ASSERT_TRUE(core::plugin_paths::save(f.app, first));
  EXPECT_EQ(*inventory::load_plugin_paths(f.app), first);

  ASSERT_TRUE(core::plugin_paths::apply_scan_result(f.app, {{"com.b", {{"VST3", "/b.vst3"}}}}, {"com.a"}, {"com.b"}));
  const core::PluginPaths second = core::plugin_paths::load(f.app);
  EXPECT_NE(second, first);
  EXPECT_EQ(*inventory::load_plugin_paths(f.app), second);
}

}  // namespace
