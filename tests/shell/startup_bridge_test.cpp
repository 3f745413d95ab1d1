// What the real executable's start-up does with its data folder: the leftovers of store
// writes cut short go, everything else stays; a relative XDG_DATA_HOME is ignored.

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/bridge_process.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(StartUp, RemovesOnlyOldLeftoversOfStoreWrites) {
  test::TempDir home;
  const fs::path data = home / "data" / "com.Varnoth.desktop";
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  struct Entry {
    const char* name;
    bool old;
    bool removed;
  } entries[] = {
      {".settings.json.0123456789abcdef", true, true},
      {".cache.json.fedcba9876543210", true, true},
      {".settings.json.00112233445566ff", false, false},  // a write that may still be under way
      {"settings.json", true, false},
      {"cache.json", true, false},
      {".settings.json.0123456789ABCDEF", true, false},  // not a name the stores write
      {".settings.json.0123", true, false},
      {".notes", true, false},
      {"images/.a.png.0123456789abcdef", true, false},  // another folder
  };
  for (const auto& e : entries) {
    test::write_file(data / e.name, std::string("kept ") + e.name);
    if (e.old) fs::last_write_time(data / e.name, an_hour_ago);
  }
  fs::create_directories(data / ".plugin_paths.json.aaaaaaaaaaaaaaaa");  // a folder is not a leftover
  fs::last_write_time(data / ".plugin_paths.json.aaaaaaaaaaaaaaaa", an_hour_ago);

  test::Bridge bridge(home, "http://127.0.0.1:9");
  ASSERT_NE(bridge.port(), 0) << bridge.first_line();  // printed once the setup step has run
  for (const auto& e : entries) {
    EXPECT_EQ(fs::exists(data / e.name), !e.removed) << e.name;
    if (!e.removed) EXPECT_EQ(test::read_file(data / e.name), std::string("kept ") + e.name);
  }
  EXPECT_TRUE(fs::is_directory(data / ".plugin_paths.json.aaaaaaaaaaaaaaaa"));
}

TEST(StartUp, ARelativeDataHomeIsIgnored) {
  test::TempDir home;
  test::Bridge bridge(home, "http://127.0.0.1:9", "XDG_DATA_HOME=relative/data");
  ASSERT_NE(bridge.port(), 0) << bridge.first_line();
  const fs::path data = home / ".local" / "share" / "com.Varnoth.desktop";

  EXPECT_EQ(bridge.invoke("save_settings", R"({"settings":["grid",true]})"), R"({"ok":null})");
  EXPECT_TRUE(fs::exists(data / "settings.json"));
  EXPECT_FALSE(fs::exists(home / "relative"));

  // An image already in the cache: its path is answered absolute and served by the image route.
  const std::string url = "https://images.example/a.png";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(url.data()), url.size(), digest);
  std::string name;
  for (unsigned char b : digest) name += fmt::format("{:02x}", b);
  const fs::path cached = data / "images" / (name + ".png");
  test::write_file(cached, "PNG");
  auto answer = nlohmann::json::parse(bridge.invoke("get_cached_image_path", nlohmann::json{{"url", url}}.dump()));
  ASSERT_TRUE(answer.contains("ok") && answer["ok"].is_string()) << answer;
  const std::string path = answer["ok"].get<std::string>();
  EXPECT_TRUE(fs::path(path).is_absolute()) << path;
  EXPECT_EQ(fs::canonical(path), fs::canonical(cached));
  EXPECT_EQ(bridge.get("/images" + path), std::pair(200, std::string("PNG")));
}

}  // namespace
