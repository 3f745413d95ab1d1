// Invocation arguments: an array of bytes is held as bytes, and every reader of lists takes
// it as it would take the array.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/command.h"
#include "core/json.h"
#include "core/record.h"

namespace {

using core::Json;

TEST(Arguments, ByteArraysAreHeldAsBytesAndReadLikeArrays) {
  struct Case {
    const char* text;
    bool packed;  // the "v" member is held as bytes
  } cases[] = {
      {R"({"v":[0,1,255]})", true},   {R"({"v":[]})", false},        {R"({"v":[1,256]})", false},
      {R"({"v":[1,-1]})", false},     {R"({"v":[1,2.0]})", false},   {R"({"v":[1,"2"]})", false},
      {R"({"v":[1,[2]]})", false},    {R"({"v":[[1,2],[3]]})", false},
  };
  for (const auto& c : cases) {
    auto packed = core::parse_arguments(c.text);
    auto plain = core::parse_json(c.text);
    ASSERT_TRUE(packed.ok() && plain.ok()) << c.text;
    EXPECT_EQ((*packed)["v"].is_binary(), c.packed) << c.text;
    EXPECT_EQ(core::without_duplicates(*packed), *plain) << c.text;
    // Each list reader gives the same value or the same error from both forms.
    auto same = [&](auto tag) {
      using T = decltype(tag);
      auto a = core::from_json<T>((*packed)["v"]);
      auto b = core::from_json<T>((*plain)["v"]);
      ASSERT_EQ(a.ok(), b.ok()) << c.text;
      if (a.ok()) {
        EXPECT_EQ(*a, *b) << c.text;
      } else {
        EXPECT_EQ(a.error(), b.error()) << c.text;
      }
    };
    same(std::vector<std::uint8_t>{});
    same(std::vector<std::int32_t>{});
    same(std::vector<std::int8_t>{});
    same(std::vector<std::string>{});
    same(std::vector<std::vector<std::uint8_t>>{});
    EXPECT_EQ(core::to_compact(core::from_json<Json>((*packed)["v"]).value()), core::to_compact((*plain)["v"]));
  }
  // Nested members and the elements of arrays are packed too; the array itself is not.
  auto nested = core::parse_arguments(R"({"a":{"b":[7]},"c":[[1],[2,3]]})");
  EXPECT_TRUE((*nested)["a"]["b"].is_binary());
  EXPECT_TRUE((*nested)["c"].is_array());
  EXPECT_TRUE((*nested)["c"][1].is_binary());
}

}  // namespace
