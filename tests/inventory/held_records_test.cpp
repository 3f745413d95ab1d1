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

// A take answers what the file holds now, whoever wrote it; a state given back is answered
// instead of the file only while the file holds the text it came with, and only once.
TEST(HeldRecords, AnswerWhatTheFileHoldsNow) {
  test::InventoryFixture f;
  EXPECT_TRUE(inventory::take_scan_state(f.app).state.entries.empty());  // no file yet

  ASSERT_TRUE(core::scan_state::save(f.app, state_of("/a.vst3", 10)));
  auto taken = inventory::take_scan_state(f.app);
  EXPECT_EQ(taken.state, state_of("/a.vst3", 10));
  // Marked, to tell the held state from a fresh parse.
  auto give_back = [&](inventory::TakenState held) {
    held.state.entries["/held.vst3"] = {1, {}};
    inventory::hold_scan_state(std::move(held));
  };
  give_back(std::move(taken));
  taken = inventory::take_scan_state(f.app);
  EXPECT_EQ(taken.state.entries.count("/held.vst3"), 1u);                  // held
  EXPECT_EQ(inventory::take_scan_state(f.app).state, state_of("/a.vst3", 10));  // taken: read again

  taken.state = state_of("/a.vst3", 10);
  give_back(std::move(taken));
  ASSERT_TRUE(core::scan_state::save(f.app, state_of("/a.vst3", 20)));  // a text of the same length
  EXPECT_EQ(inventory::take_scan_state(f.app).state, state_of("/a.vst3", 20));

  taken = inventory::take_scan_state(f.app);
  give_back(std::move(taken));
  ASSERT_TRUE(core::scan_state::set_entry(f.app, "/b.vst3", {20, {}}));  // another writer
  auto both = state_of("/a.vst3", 20);
  both.entries["/b.vst3"] = {20, {}};
  EXPECT_EQ(inventory::take_scan_state(f.app).state, both);

  const auto file = *core::scan_state::state_path(f.app);
  taken = inventory::take_scan_state(f.app);
  give_back(std::move(taken));
  test::write_file(file, "{\"entries\": {\"/a.vst3\": {\"mtime\": -1, \"plugins\": []}}}");  // damaged
  EXPECT_TRUE(inventory::take_scan_state(f.app).state.entries.empty());
  std::filesystem::remove(file);
  EXPECT_TRUE(inventory::take_scan_state(f.app).state.entries.empty());
}

TEST(HeldRecords, PluginPathsFollowTheFile) {
  test::InventoryFixture f;
  core::PluginPaths first{{{"com.a", {{"VST3", "/a.vst3"}}}}, {"com.a"}};
  ASSERT_TRUE(core::plugin_paths::save(f.app, first));
  EXPECT_EQ(*inventory::load_plugin_paths(f.app), first);
  EXPECT_EQ(*inventory::load_plugin_paths(f.app), first);  // held

  ASSERT_TRUE(core::plugin_paths::apply_scan_result(f.app, {{"com.b", {{"VST3", "/b.vst3"}}}}, {"com.a"}, {"com.b"}));
  const core::PluginPaths second = core::plugin_paths::load(f.app);
  EXPECT_NE(second, first);
  EXPECT_EQ(*inventory::load_plugin_paths(f.app), second);
}

}  // namespace
