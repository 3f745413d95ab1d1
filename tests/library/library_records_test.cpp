/*
 * Checks how JSON texts from the service become library records, and how records are written back
 * as JSON. The reading tests pass tables of texts through one helper, which expects either success
 * or an exact error message. The others convert a service plug-in to the application's own record,
 * or compare serialised text byte for byte, so the order of the fields matters as well as their
 * values. Nothing here uses the network or shared state.
 */
#include "library/library_records.h"

#include <gtest/gtest.h>

#include <map>

#include "core/progress.h"

namespace {

using core::from_text;

struct Case {
  const char* text;
  const char* error;  // empty: the text reads
};

// T cannot be deduced from the arguments, so each caller names the type to read. The text is added
// to every failure message, since a whole table runs through the same lines.
template <class T>
void expect_reads(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto r = from_text<T>(c.text);
    if (*c.error == '\0') {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error();
    } else {
      // Must stop here if the text was read after all, because the next line asks for an error.
      // The return leaves this helper only, so the calling test goes on.
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

// A record may come as an object or as an array of its fields in declared order. Unknown object
// fields are skipped, but an array must have exactly five elements: four and six both fail, with
// different messages. Numbers aren't converted, so 3.0 is refused where an integer is expected.
TEST(LibraryRecords, MachineListsNeedEveryFieldWithItsExactType) {
  expect_reads<std::vector<library::Machine>>({
      {R"([])", ""},
      {R"([{"id":1,"name":"a","model":"m","createdAt":"t","pluginsCount":3,"extra":{"x":null}}])", ""},
      {R"([[1,"a","m","t",3],[2,"b","m","t",0]])", ""},
      {R"([[1,"a","m","t"]])", "invalid length 4, expected struct Machine with 5 elements"},
      {R"([[1,"a","m","t",3,4]])", "invalid length 6, expected fewer elements in array"},
      {R"([{"id":1,"name":"a","model":"m","pluginsCount":3}])", "missing field `createdAt`"},
      {R"([{"id":1,"name":"a","model":"m","createdAt":"t","pluginsCount":3.0}])",
       "invalid type: floating point `3.0`, expected i64"},
      {R"([{"id":1,"id":1,"name":"a","model":"m","createdAt":"t","pluginsCount":3}])", "duplicate field `id`"},
      {R"([{"id":null,"name":"a","model":"m","createdAt":"t","pluginsCount":3}])", "invalid type: null, expected i32"},
  });
}

// One bad element fails the whole list. 2147483648 is one more than the largest i32. The catalogue
// may be left out, but once present it needs its status. In array form optional fields still take
// a place, as null, so ten elements are too few for eleven.
TEST(LibraryRecords, PluginListsAreReadWholeOrNotAtAll) {
  expect_reads<std::vector<library::ApiPlugin>>({
      {R"([{"id":1,"machineId":-1,"name":"n","type":"fx"}])", ""},
      {R"([{"id":1,"machineId":2147483648,"name":"n","type":"fx"}])",
       "invalid value: integer `2147483648`, expected i32"},
      {R"([{"id":1,"machineId":1,"name":"n","type":"fx","catalog":{"imageUrl":"u"}}])", "missing field `status`"},
      {R"([{"id":1,"machineId":1,"name":"n","type":"fx","categories":["a",null]}])",
       "invalid type: null, expected a string"},
      {R"([[1,1,"n",null,null,null,null,"fx",null,null,null]])", ""},
      {R"([[1,1,"n",null,null,null,null,"fx",null,null]])",
       "invalid length 10, expected struct ApiPlugin with 11 elements"},
      {R"([{"id":1,"machineId":1,"name":"n","type":"fx","catalog":[null,null]}])",
       "invalid length 2, expected struct ApiCatalogInline with 3 elements"},
  });
}

// The formats of the reply are not carried over: ["AAX"] goes in and ["VST3"] comes out. Absent
// texts become null, while an empty name stays empty.
TEST(LibraryRecords, ConversionCarriesTextsOverAndStartsWithVst3) {
  auto minimal = from_text<library::ApiPlugin>(R"({"id":4,"machineId":9,"name":"","type":"fx","formats":["AAX"]})");
  ASSERT_TRUE(minimal.ok());
  EXPECT_EQ(core::to_compact(core::to_json(library::to_plugin(std::move(*minimal)))),
            R"({"id":4,"machine_id":9,"name":"","vendor":null,"vendor_url":null,"vendor_email":null,)"
            R"("version":null,"plugin_type":"fx","categories":null,"bundle_identifier":null,"is_favorite":false,)"
            R"("image_url":null,"description":null,"formats":["VST3"]})");

  auto full = from_text<library::ApiPlugin>(
      R"({"id":1,"machineId":2,"name":"Pro-Q","vendor":"FF","vendorUrl":"u","vendorEmail":"e","version":"3",)"
      R"("type":"fx","categories":["EQ","EQ"],"bundleIdentifier":"com.ff.q",)"
      R"("catalog":{"imageUrl":"https://i/q.png","description":"d","status":"APPROVED"}})");
  ASSERT_TRUE(full.ok());
  auto plugin = library::to_plugin(std::move(*full));
  // Repeated categories are kept as they came, the catalogue's image and description move up into
  // the plug-in itself, and its status is dropped.
  EXPECT_EQ(core::to_compact(core::to_json(plugin)),
            R"({"id":1,"machine_id":2,"name":"Pro-Q","vendor":"FF","vendor_url":"u","vendor_email":"e",)"
            R"("version":"3","plugin_type":"fx","categories":["EQ","EQ"],"bundle_identifier":"com.ff.q",)"
            R"("is_favorite":false,"image_url":"https://i/q.png","description":"d","formats":["VST3"]})");

  // A catalogue with nothing but a status must give absent values, not empty texts.
  auto status_only = from_text<library::ApiPlugin>(R"({"id":1,"machineId":2,"name":"n","type":"fx","catalog":{"status":"X"}})");
  ASSERT_TRUE(status_only.ok());
  auto converted = library::to_plugin(std::move(*status_only));
  EXPECT_FALSE(converted.image_url.has_value());
  EXPECT_FALSE(converted.description.has_value());
}

TEST(LibraryRecords, RepliesOfTheUserLists) {
  expect_reads<library::FavoritesListResponse>({
      {R"({"names":["a","a"]})", ""},
      {R"({"names":null})", "invalid type: null, expected a sequence"},
      {R"({})", "missing field `names`"},
      {R"([])", "invalid length 0, expected struct FavoritesListResponse with 1 element"},
  });
  // The outer array stands for the record and its single element for the names, hence the double
  // brackets.
  EXPECT_EQ(from_text<library::FavoritesListResponse>(R"([["a","a"]])")->names.size(), 2u);
  expect_reads<library::HiddenBulkResponse>({
      {R"({"affected":3,"more":1})", ""},
      {R"([3])", ""},
      {R"({})", "missing field `affected`"},
  });
  EXPECT_EQ(from_text<library::HiddenBulkResponse>("[3]")->affected, 3);

  // A repeated key in a map is allowed and the last value wins, so "a" ends as "3". In a record
  // the same repetition is an error.
  auto notes = from_text<std::map<std::string, std::string>>(R"({"a":"1","b":"2","a":"3"})");
  ASSERT_TRUE(notes.ok());
  EXPECT_EQ(notes->at("a"), "3");
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  EXPECT_FALSE((from_text<std::map<std::string, std::string>>(R"({"a":null})").ok()));
}

// An unset note is written as null, not left out, and lists keep duplicates and empty texts.
TEST(LibraryRecords, BodiesAndProgressAreWrittenInDeclaredOrder) {
  EXPECT_EQ(core::to_compact(core::to_json(api::UserNoteUpdateBody{})), R"({"notes":null})");
  EXPECT_EQ(core::to_compact(core::to_json(library::HiddenBulkBody{{"a", "a", ""}})),
            R"({"bundleIdentifiers":["a","a",""]})");
  EXPECT_EQ(core::to_compact(core::to_json(library::FavoriteAddBody{"A/B C"})), R"({"name":"A/B C"})");
  EXPECT_EQ(core::to_compact(core::to_json(core::ScanProgress{0, 0, "x", "refreshing"})),
            R"({"current":0,"total":0,"name":"x","status":"refreshing"})");
}

}  // namespace
