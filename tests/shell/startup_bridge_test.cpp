// Where the real executable keeps its data: a relative XDG_DATA_HOME is ignored.

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/bridge_process.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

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
