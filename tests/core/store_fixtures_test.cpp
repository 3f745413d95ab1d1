// The sample store files of tests/fixtures/records (also the fuzzers' seeds): each reads as
// its record and is written back byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/auth_store.h"
#include "core/cache_records.h"
#include "core/plugin_paths.h"
#include "core/scan_state.h"
#include "core/settings.h"

namespace {

template <class T>
std::string written_back(const std::string& text) {
  // A parse error is returned as text, so the comparison with the fixture fails and shows the
  // reason.
  auto record = core::from_text<T>(text);
  if (!record) return "error: " + record.error();
  return core::to_pretty(core::to_json(*record));
}

struct Fixture {
  const char* file;
  // One instantiation of the template per record type, which lets a single loop cover all five
  // files.
  std::string (*written_back)(const std::string&);
};

TEST(StoreFixtures, ReadAndWrittenBackUnchanged) {
  const char* root = std::getenv("VARNOTH_TEST_FIXTURES");
  ASSERT_NE(root, nullptr);
  for (const Fixture& f : {Fixture{"settings.json", written_back<core::Settings>},
                           Fixture{"auth.json", written_back<core::AuthState>},
                           Fixture{"scan_state.json", written_back<core::ScanState>},
                           Fixture{"cache.json", written_back<core::cache::CacheData>},
                           Fixture{"plugin_paths.json", written_back<core::PluginPaths>}}) {
    // Opened as binary so that line ends arrive unconverted.
    std::ifstream in(std::string(root) + "/records/" + f.file, std::ios::binary);
    ASSERT_TRUE(in) << f.file;
    std::stringstream text;
    text << in.rdbuf();
    // An exact match requires each fixture to hold every key that is written, nulls included, in
    // the record's order and the pretty layout.
    EXPECT_EQ(f.written_back(text.str()), text.str()) << f.file;
  }
}

}  // namespace
