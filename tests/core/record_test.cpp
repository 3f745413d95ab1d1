/*
 * Checks how records become JSON and text and how they are read back. A `core::Record`
 * specialization lists a struct's fields, and reading and writing both follow that list, whether
 * the input is an object or an array. The later tests cover the JSON layer below: member order and
 * duplicates, lists read element by element, the nesting limit, the layout of files and UTF-8
 * handling. Readers given a gauge ask it for memory as they build, and its refusal ends the read.
 * The specializations stand between the two unnamed namespaces because they belong to `core` and
 * must be declared before the first use that needs them.
 */
#include "core/record.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/cache_records.h"

namespace {

struct Sample {
  std::string name;
  bool flag = false;
  std::optional<std::string> note;
  // The default is not zero, so a test can tell a kept default from a value that was merely
  // zeroed.
  std::int32_t count = 7;
  std::vector<std::string> tags;
};

// Has a single field, so that the error text needs the singular "element".
struct Pair {
  std::string a;
};

}  // namespace

template <>
struct core::Record<Sample> {
  // Appears in the error texts, as in "expected struct Sample with 5 elements".
  static constexpr const char* name = "Sample";
  // Covers the two required fields at the front: ["x"] is refused as too short, while ["x", true,
  // "n"] is read.
  static constexpr std::size_t min_array = 2;
  // The order here is both the order of writing and the position in the array form, so moving an
  // entry changes what an array means. A required field must be present; an absent optional one
  // keeps the struct's own default.
  static constexpr auto fields = std::make_tuple(
      required("name", &Sample::name), required("flag", &Sample::flag), optional("note", &Sample::note),
      optional("count", &Sample::count), optional("tags", &Sample::tags));
};

template <>
struct core::Record<Pair> {
  // No `min_array` is given here, and an empty array is refused all the same.
  static constexpr const char* name = "Pair";
  static constexpr auto fields = std::make_tuple(required("a", &Pair::a));
};

namespace {

using core::from_text;

// The input names `flag` before `name` and adds an unknown member; the output follows the field
// list, drops `extra` and shows the defaults for what was absent.
TEST(Record, ObjectFormKeepsDefaultsAndWritesEveryFieldInOrder) {
  auto r = from_text<Sample>(R"({"flag":true,"extra":[1,2],"name":"x"})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(core::to_compact(core::to_json(*r)),
            R"({"name":"x","flag":true,"note":null,"count":7,"tags":[]})");
}

// The text written from the records themselves is the text of their JSON value, for every
// kind of field value the library holds.
TEST(Record, CompactTextFromTheRecordsIsTheirJsonValuesText) {
  core::cache::Plugin full;
  full.id = std::numeric_limits<std::int32_t>::min();
  full.machine_id = std::numeric_limits<std::int32_t>::max();
  full.name = "quote \" backslash \\ slash / tab \t newline \n bell \x07 del \x7f";
  full.vendor = "ÄÖü — 日本語 🎛";
  full.vendor_url = "";
  // The length is passed because a plain C string would end at the first NUL. Thirteen also takes
  // in the literal's closing NUL, so the text holds two of them.
  full.version = std::string("nul \0 inside", 13);
  full.plugin_type = "fx";
  full.categories = std::vector<std::string>{"Reverb", "", "\x1f"};
  full.bundle_identifier = "local:0123456789abcdef";
  full.is_favorite = true;
  full.formats = {"VST3", "CLAP"};
  // Leaves its optional fields unset, so the same library also covers the empty values.
  core::cache::Plugin bare;
  bare.plugin_type = "instrument";
  // The largest unsigned 64-bit value fits no signed integer, so a writer that went through one
  // would show a different number.
  core::cache::CacheData library{std::numeric_limits<std::uint64_t>::max(),
                                 {{-1, "Studio", "Mac14,13", {full, bare}}, {0, "", "", {}}}};
  struct Case {
    const char* what;
    std::string from_records, from_json;
  };
  const Case cases[] = {
      {"a library", core::to_compact_text(library), core::to_compact(core::to_json(library))},
      {"an empty library", core::to_compact_text(core::cache::CacheData{}),
       core::to_compact(core::to_json(core::cache::CacheData{}))},
      {"a sample with defaults", core::to_compact_text(Sample{}),
       R"({"name":"","flag":false,"note":null,"count":7,"tags":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.from_records, c.from_json) << c.what;
  core::cache::Plugin broken = bare;
  // C3 opens a two-byte character whose second byte is absent.
  broken.name = "\xC3";
  EXPECT_THROW(core::to_compact_text(broken), std::exception) << "text that is not UTF-8, as to_compact";
}

// Three elements fill `name`, `flag` and `note` by position; `count` and `tags` lie past the end
// and keep their defaults.
TEST(Record, ArrayFormTakesLeadingFieldsAndTrailingDefaults) {
  auto r = from_text<Sample>(R"(["x", true, "n"])");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->note, "n");
  EXPECT_EQ(r->count, 7);
}

struct Rejected {
  const char* text;
  // A fragment sought anywhere in the error, so a case need not spell out the whole text.
  const char* message;
};

class RecordRejects : public testing::TestWithParam<Rejected> {};

TEST_P(RecordRejects, WithTheReadersMessage) {
  auto r = from_text<Sample>(GetParam().text);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find(GetParam().message), std::string::npos) << r.error();
}

// The edges are deliberate: array lengths 1 and 6 lie outside the accepted 2 to 5, 2147483648 is
// one above the largest i32, and 1.0 is refused although its value is whole. Null suits `note`,
// which is optional by type, but not `tags`, which may only be left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordRejects,
    testing::Values(Rejected{R"({"name":"x"})", "missing field `flag`"},
                    Rejected{R"({"name":"x","flag":true,"name":"y"})", "duplicate field `name`"},
                    Rejected{R"(["x"])", "invalid length 1, expected struct Sample with 5 elements"},
                    Rejected{R"(["x",true,null,1,[],6])", "invalid length 6, expected fewer elements in array"},
                    Rejected{R"("x")", "expected struct Sample"},
                    Rejected{R"({"name":"x","flag":null})", "invalid type: null, expected a boolean"},
                    Rejected{R"({"name":"x","flag":true,"count":1.0})", "expected i32"},
                    Rejected{R"({"name":"x","flag":true,"count":2147483648})", "invalid value: integer `2147483648`"},
                    Rejected{R"({"name":"x","flag":true} {})", "syntax error"},
                    Rejected{R"({"name":"x","flag":true,"tags":null})", "expected a sequence"}));

TEST(Record, SingleFieldShapeIsSingular) {
  auto r = from_text<Pair>("[]");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("struct Pair with 1 element"), std::string::npos) << r.error();
  // "1 element" is also found within "1 elements", so the check above alone would let the plural
  // pass.
  EXPECT_EQ(r.error().find("elements"), std::string::npos);
}

// A value built in code holds a positive number as a signed integer; the range still applies.
TEST(Record, SignedValuesAboveTheRangeAreRefused) {
  EXPECT_EQ(core::from_json<std::int32_t>(core::Json(std::int64_t{2147483648})).error(),
            "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(core::from_json<std::int32_t>(core::Json(std::int64_t{2147483647})).value(), 2147483647);
}

// A map differs from a record here: a repeated field of a record is an error, while a repeated key
// of a map takes the last value, so "a" ends as 3.
TEST(Record, MapKeepsTheLaterOfTwoMembers) {
  auto r = from_text<std::map<std::string, int>>(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->at("a"), 3);
  EXPECT_EQ(r->size(), 2u);
}

TEST(Record, ReadingConsumesOnlyAValueGivenAway) {
  // Both texts are meant to outgrow the string's inline storage, so that taking them moves an
  // allocation instead of copying a few bytes.
  const std::string text = R"({"name":"a name longer than the short form","flag":true,"tags":["a tag long enough to be allocated"]})";
  core::Json j = *core::parse_json(text);
  auto looked_at = core::from_json<Sample>(j);
  ASSERT_TRUE(looked_at.ok()) << looked_at.error();
  // Must come before the move below, after which the contents of `j` are no longer to be relied
  // on.
  EXPECT_EQ(core::to_compact(j), text);
  auto taken = core::from_json<Sample>(std::move(j));
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ(taken->name, looked_at->name);
  EXPECT_EQ(taken->tags, looked_at->tags);
}

TEST(Json, ParsingKeepsNestedMembersInOrderWithDuplicates) {
  const std::string text =
      R"({"b":{"x":[{"k":1,"k":2},{}],"a":{"z":{"y":null,"x":"s"}},"x":3},"a":[[],{"q":[1,{"r":true}]}],"b":0})";
  auto parsed = core::parse_json(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(core::to_compact(*parsed), text);
  // Both "b" members are counted, since the parsed value keeps duplicates side by side.
  EXPECT_EQ(core::members(*parsed).size(), 3u);
}

// What takes from a gauge and how much, for the readers that build within one.
struct CountingGauge final : core::MemoryGauge {
  explicit CountingGauge(std::size_t limit) : limit(limit) {}
  bool take(std::size_t bytes) override {
    // Comparing with what is left avoids a sum that could overflow, and `taken` never passes
    // `limit`, so the subtraction cannot wrap. With a limit of 10 and 8 taken, 3 is refused and
    // leaves the count at 8, while 2 is granted.
    if (bytes > limit - taken) return false;
    taken += bytes;
    return true;
  }
  std::size_t limit;
  // Only grows: it sums what was granted, not what is in use at one moment.
  std::size_t taken = 0;
};

// A list read one element at a time hands over the elements the whole reader finds, in order,
// and fails where it fails; a document that is no list is refused.
TEST(Json, ElementsOfAListAreHandedOverOneAtATime) {
  // Elements are handed over before the rest of the text is known to be good. "[1,2" delivers both
  // numbers and then fails for its missing bracket, so a caller must be ready to discard what it
  // received.
  struct Case {
    std::string text;
    std::vector<std::string> elements;  // compact, as handed over
    bool ok;
  } cases[] = {
      {"[]", {}, true},
      {R"( [1, "two", {"k":1,"k":2}, [3,[4]], null] )", {"1", R"("two")", R"({"k":1,"k":2})", "[3,[4]]", "null"}, true},
      {"[1,2", {"1", "2"}, false},
      {"[1] x", {"1"}, false},
      {"{}", {}, false},
      {"0", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CountingGauge gauge(std::size_t{1} << 30);
    std::vector<std::string> handed;
    auto read = core::parse_json_elements(c.text, gauge, [&](core::Json&& element, std::size_t) {
      handed.push_back(core::to_compact(element));
      return true;
    });
    EXPECT_EQ(read.ok(), c.ok) << (read.ok() ? "" : read.error());
    EXPECT_EQ(handed, c.elements);
  }
  CountingGauge gauge(std::size_t{1} << 30);
  int seen = 0;
  // Returning false stops the read: the first element gives 1 < 2 and goes on, the second gives 2
  // < 2 and ends it. The third is not handed over, and the read counts as failed.
  auto stopped = core::parse_json_elements("[1,2,3]", gauge, [&](core::Json&&, std::size_t) { return ++seen < 2; });
  EXPECT_FALSE(stopped.ok());
  EXPECT_EQ(seen, 2);
}

// The memory of what is built is asked of the gauge: a long list of small elements reuses the
// little it took, one large value takes what it holds, and a refusal ends the read.
TEST(Json, ReadersTakeWhatTheyBuildFromTheGauge) {
  std::string list = "[";
  for (int i = 0; i < 100'000; ++i) list += i == 0 ? "0" : ",0";
  list += "]";
  CountingGauge elements(std::size_t{1} << 30);
  ASSERT_TRUE(core::parse_json_elements(list, elements, [](core::Json&&, std::size_t) { return true; }).ok());
  // 256 KiB is 262,144 bytes, under 3 for each of the 100,000 elements, so the bound holds only if
  // the memory is reused from one element to the next.
  EXPECT_LE(elements.taken, std::size_t{256} << 10) << "one element at a time";
  CountingGauge whole(std::size_t{1} << 30);
  ASSERT_TRUE(core::parse_json(list, whole).ok());
  EXPECT_GE(whole.taken, std::size_t{100'000} * 16) << "every value of the one value";

  const std::string text = "[\"" + std::string(1 << 20, 'x') + "\"]";
  // Half of the 1 MiB the string needs, so the read has to be refused.
  CountingGauge small(std::size_t{512} << 10);
  EXPECT_EQ(core::parse_json(text, small).error(), core::kMemoryRefused);
  std::size_t text_bytes = 0;
  CountingGauge enough(std::size_t{4} << 20);
  ASSERT_TRUE(core::parse_json_elements(text, enough, [&](core::Json&&, std::size_t bytes) {
                text_bytes = bytes;
                return true;
              }).ok());
  EXPECT_GE(text_bytes, std::size_t{1} << 20) << "the text a record would keep";
  // Goes on with the same gauge and what remains of it. The 1 is converted, then "a" fails, and
  // the record reader's own error comes out of the list read.
  EXPECT_EQ(core::read_elements<std::int32_t>("[1,\"a\"]", enough, [](std::int32_t, std::size_t) { return true; }).error(),
            R"(invalid type: string "a", expected i32)");
}

TEST(Json, PrettyFormMatchesTheFileLayout) {
  core::Json j = core::Json::object();
  j["a"] = core::Json::array();
  j["b"] = core::Json::object();
  j["c"] = "q\"\\\x01\n";
  j["d"] = core::Json::array({1, "é"});
  EXPECT_EQ(core::to_pretty(j),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": \"q\\\"\\\\\\u0001\\n\",\n  \"d\": [\n    1,\n    \"é\"\n  ]\n}");
}

TEST(Json, RefusesNestingDeeperThan128) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(core::parse_json(nested(128)).ok());
  EXPECT_EQ(core::parse_json(nested(129)).error(), "recursion limit exceeded");
  EXPECT_EQ(core::parse_json(nested(100000)).error(), "recursion limit exceeded");
  // Objects count towards the limit as arrays do. The text is complete and otherwise valid, so its
  // 200 levels are the only reason to refuse it.
  std::string objects;
  for (int i = 0; i < 200; ++i) objects += R"({"a":)";
  objects += "1" + std::string(200, '}');
  EXPECT_EQ(core::from_text<core::Json>(objects).error(), "recursion limit exceeded");
}

TEST(Json, LossyUtf8ReplacesEachInvalidSubpart) {
  // FF gives one replacement character, and the cut-off sequence E2 82 gives one for both bytes,
  // not two. The literals are split because b and c are hex digits and would otherwise be read as
  // part of the escape before them.
  EXPECT_EQ(core::lossy_utf8("a\xFF" "b\xE2\x82" "c"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");
  EXPECT_TRUE(core::is_valid_utf8("plain é"));
  EXPECT_FALSE(core::is_valid_utf8("\xED\xA0\x80"));  // a surrogate
}

}  // namespace
