// The records of the local stores: their object and array forms, their length errors and
// how they are written back.
#include <gtest/gtest.h>

#include "core/auth_store.h"
#include "core/cache_records.h"
#include "core/plugin_paths.h"
#include "core/profile.h"
#include "core/scan_state.h"

namespace {

using core::from_text;
using core::to_compact;
using core::to_json;

// Reads `text` as T and answers the compact form written back, or "error: <text>".
template <class T>
std::string round_trip(const char* text) {
  // Objects and arrays are both accepted. In an array the position decides the field:
  // ["1","e","r","s","c"] fills id, email, role, status and createdAt in that order.
  auto r = from_text<T>(text);
  if (!r.ok()) return "error: " + r.error();
  // Writes the object form whatever form was read, with the keys in the record's order:
  // cache_of_an_account gives profile_id first and gets synced_at first. Unknown keys such as the
  // profile's "name" are gone, because the record did not keep them.
  return to_compact(to_json(*r));
}

// One row of the table. It holds bare pointers, which is fine as long as they point to string
// literals or to the constants below, since those last for the whole run.
struct Case {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores only.
  const char* label;
  // The instantiation named here picks the record type, so rows for different records fit in one
  // suite.
  std::string (*read)(const char*);
  // Numbers must fit the field's kind and range. A plugin id of 2147483648 is one above the
  // largest signed 32-bit value and is an invalid value, as is -1 for synced_at. A decimal point
  // makes a number floating point even when it is whole, so an mtime of 1.0 is an invalid type.
  const char* text;
  const char* expected;  // the compact form written back, or the start of "error: ..."
};

// Just the required keys. Leaving out plugin_type as well gives the missing field error of
// plugin_no_type.
const char* const kPluginMin = R"({"id":1,"machine_id":2,"name":"P","plugin_type":"fx"})";
// What both the minimal object and the array of nine must turn into: absent texts become null,
// is_favorite false and formats an empty list. The nine array elements reach from id to
// categories; the remaining five of the fourteen fields take these defaults.
const char* const kPluginFull =
    R"({"id":1,"machine_id":2,"name":"P","vendor":null,"vendor_url":null,"vendor_email":null,"version":null,"plugin_type":"fx","categories":null,"bundle_identifier":null,"is_favorite":false,"image_url":null,"description":null,"formats":[]})";
// The row that expects this gives "vendor" as null and leaves the other optional texts out; both
// ways end as null.
const char* const kItemFull =
    R"({"name":"N","vendor":null,"vendor_url":null,"vendor_email":null,"version":null,"type":"fx","categories":null,"bundle_identifier":null})";

// Each row runs as a test of its own, so one failure neither hides nor stops the others.
class StoreRecords : public testing::TestWithParam<Case> {};

// Repeated keys are treated by where they stand. A record's own key given twice is an error, even
// if both values are equal, as with "entries":{} twice. In a map the later value replaces the
// earlier one without merging: "/a" ends with mtime 2, and "b" keeps only its CLAP path. A
// repeated name in pkg_checked is kept once.
TEST_P(StoreRecords, ReadAndWrittenBack) {
  const Case& c = GetParam();
  std::string got = c.read(c.text);
  std::string expected = c.expected;
  // Errors are compared by their beginning only. "error: invalid type: null" also accepts an
  // answer that goes on to say what was expected instead, while an answer shorter than the
  // expected text still fails. Records must match in full.
  if (expected.rfind("error: ", 0) == 0) {
    EXPECT_EQ(got.substr(0, expected.size()), expected) << c.text;
  } else {
    EXPECT_EQ(got, expected) << c.text;
  }
}

// A short array is reported with the record's full length, not with the least that would do:
// Plugin accepts nine elements, yet eight give "with 14 elements". An array that is too long gives
// "expected fewer elements". Array and object forms need not cover the same fields: CacheData
// takes two elements and refuses "p1" as a third, so profile_id is read from the object form
// alone, whereas ScanState accepts submitted_for as its second element. Absent and null differ for
// is_favorite, formats and pkg_checked, which may be left out but not be null.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreRecords,
    testing::Values(
        // Profile: five required texts, array of exactly five.
        Case{"profile_extra_keys_dropped", round_trip<core::Profile>,
             R"({"id":"7","email":"a@b","role":"USER","status":"ACTIVE","createdAt":"2024","name":"x"})",
             R"({"id":"7","email":"a@b","role":"USER","status":"ACTIVE","createdAt":"2024"})"},
        Case{"profile_array", round_trip<core::Profile>, R"(["1","e","r","s","c"])",
             R"({"id":"1","email":"e","role":"r","status":"s","createdAt":"c"})"},
        Case{"profile_numeric_id", round_trip<core::Profile>,
             R"({"id":42,"email":"e","role":"r","status":"s","createdAt":"c"})", "error: invalid type: integer `42`"},
        Case{"profile_null_created", round_trip<core::Profile>,
             R"({"id":"1","email":"e","role":"r","status":"s","createdAt":null})", "error: invalid type: null"},
        Case{"profile_snake_case_key", round_trip<core::Profile>,
             R"({"id":"1","email":"e","role":"r","status":"s","created_at":"c"})", "error: missing field `createdAt`"},
        Case{"profile_array_4", round_trip<core::Profile>, R"(["1","e","r","s"])",
             "error: invalid length 4, expected struct Profile with 5 elements"},
        Case{"profile_array_6", round_trip<core::Profile>, R"(["1","e","r","s","c","x"])",
             "error: invalid length 6, expected fewer elements in array"},
        // AuthState: both optional, array of exactly two, an invalid profile spoils the record.
        Case{"auth_empty_object", round_trip<core::AuthState>, "{}", R"({"token":null,"profile":null})"},
        Case{"auth_array_nulls", round_trip<core::AuthState>, "[null,null]", R"({"token":null,"profile":null})"},
        Case{"auth_array_1", round_trip<core::AuthState>, "[null]",
             "error: invalid length 1, expected struct AuthState with 2 elements"},
        Case{"auth_profile_no_email", round_trip<core::AuthState>,
             R"({"token":null,"profile":{"id":"1","role":"r","status":"s","createdAt":"c"}})",
             "error: missing field `email`"},
        Case{"auth_wrong_kind", round_trip<core::AuthState>, "3", "error: invalid type: integer `3`, expected struct AuthState"},
        // Plugin: nine to fourteen elements; is_favorite and formats may be missing, not null.
        Case{"plugin_minimal_object", round_trip<core::cache::Plugin>, kPluginMin, kPluginFull},
        Case{"plugin_array_9", round_trip<core::cache::Plugin>, R"([1,2,"P",null,null,null,null,"fx",null])", kPluginFull},
        Case{"plugin_array_8", round_trip<core::cache::Plugin>, R"([1,2,"P",null,null,null,null,"fx"])",
             "error: invalid length 8, expected struct Plugin with 14 elements"},
        Case{"plugin_array_15", round_trip<core::cache::Plugin>,
             R"([1,2,"P",null,null,null,null,"fx",null,null,false,null,null,[],1])",
             "error: invalid length 15, expected fewer elements in array"},
        Case{"plugin_no_type", round_trip<core::cache::Plugin>, R"({"id":1,"machine_id":2,"name":"P"})",
             "error: missing field `plugin_type`"},
        Case{"plugin_formats_null", round_trip<core::cache::Plugin>,
             R"({"id":1,"machine_id":2,"name":"P","plugin_type":"fx","formats":null})", "error: invalid type: null"},
        Case{"plugin_favorite_null", round_trip<core::cache::Plugin>,
             R"({"id":1,"machine_id":2,"name":"P","plugin_type":"fx","is_favorite":null})", "error: invalid type: null"},
        Case{"plugin_id_beyond_i32", round_trip<core::cache::Plugin>,
             R"({"id":2147483648,"machine_id":2,"name":"P","plugin_type":"fx"})", "error: invalid value: integer `2147483648`"},
        Case{"plugin_duplicate_key", round_trip<core::cache::Plugin>,
             R"({"id":1,"machine_id":2,"name":"P","plugin_type":"fx","name":"Q"})", "error: duplicate field `name`"},
        // MachineWithPlugins and CacheData: exactly four and two.
        Case{"machine_array_3", round_trip<core::cache::MachineWithPlugins>, R"([1,"n","m"])",
             "error: invalid length 3, expected struct MachineWithPlugins with 4 elements"},
        Case{"cache_minimal", round_trip<core::cache::CacheData>, R"({"synced_at":5,"machines":[]})",
             R"({"synced_at":5,"machines":[],"profile_id":null})"},
        Case{"cache_of_an_account", round_trip<core::cache::CacheData>,
             R"({"profile_id":"p1","machines":[],"synced_at":5})", R"({"synced_at":5,"machines":[],"profile_id":"p1"})"},
        Case{"cache_array_3", round_trip<core::cache::CacheData>, R"([5,[],"p1"])",
             "error: invalid length 3, expected fewer elements in array"},
        Case{"cache_array_1", round_trip<core::cache::CacheData>, "[5]",
             "error: invalid length 1, expected struct CacheData with 2 elements"},
        Case{"cache_negative_time", round_trip<core::cache::CacheData>, R"({"synced_at":-1,"machines":[]})",
             "error: invalid value: integer `-1`"},
        Case{"cache_fractional_time", round_trip<core::cache::CacheData>, R"({"synced_at":1.5,"machines":[]})",
             "error: invalid type: floating point"},
        Case{"cache_empty_array", round_trip<core::cache::CacheData>, "[]",
             "error: invalid length 0, expected struct CacheData with 2 elements"},
        Case{"cache_empty_object", round_trip<core::cache::CacheData>, "{}", "error: missing field `synced_at`"},
        // ScanPluginItem: name and type required, array of exactly eight.
        Case{"item_minimal", round_trip<core::ScanPluginItem>, R"({"name":"N","type":"fx","vendor":null})", kItemFull},
        Case{"item_no_type", round_trip<core::ScanPluginItem>, R"({"name":"N"})", "error: missing field `type`"},
        Case{"item_array_7", round_trip<core::ScanPluginItem>, R"(["N",null,null,null,null,"fx",null])",
             "error: invalid length 7, expected struct ScanPluginItem with 8 elements"},
        // ScanState and ScanStateEntry: exactly one and two; a later duplicate path wins.
        Case{"state_array_form", round_trip<core::ScanState>, R"([{"/a":[3,[]]}])",
             R"({"entries":{"/a":{"mtime":3,"plugins":[]}},"submitted_for":null})"},
        Case{"state_array_form_submitted", round_trip<core::ScanState>, R"([{},["p1",4]])",
             R"({"entries":{},"submitted_for":{"profile_id":"p1","machine_id":4}})"},
        Case{"state_duplicate_path", round_trip<core::ScanState>,
             R"({"entries":{"/a":{"mtime":1,"plugins":[]},"/a":{"mtime":2,"plugins":[]}}})",
             R"({"entries":{"/a":{"mtime":2,"plugins":[]}},"submitted_for":null})"},
        Case{"state_duplicate_entries_key", round_trip<core::ScanState>, R"({"entries":{},"entries":{}})",
             "error: duplicate field `entries`"},
        Case{"entry_array_1", round_trip<core::ScanStateEntry>, "[3]",
             "error: invalid length 1, expected struct ScanStateEntry with 2 elements"},
        Case{"entry_fractional_mtime", round_trip<core::ScanStateEntry>, R"({"mtime":1.0,"plugins":[]})",
             "error: invalid type: floating point"},
        // PluginPaths and PluginPath: paths required, pkg_checked optional (not null).
        Case{"paths_no_checked", round_trip<core::PluginPaths>, R"({"paths":{"b":[["VST3","/x"]]}})",
             R"({"paths":{"b":[{"format":"VST3","path":"/x"}]},"pkg_checked":[]})"},
        Case{"paths_array_1", round_trip<core::PluginPaths>, R"([{}])", R"({"paths":{},"pkg_checked":[]})"},
        Case{"paths_array_0", round_trip<core::PluginPaths>, "[]",
             "error: invalid length 0, expected struct PluginPaths with 2 elements"},
        Case{"paths_checked_null", round_trip<core::PluginPaths>, R"({"paths":{},"pkg_checked":null})",
             "error: invalid type: null"},
        Case{"paths_checked_twice", round_trip<core::PluginPaths>, R"({"paths":{},"pkg_checked":["a","a"]})",
             R"({"paths":{},"pkg_checked":["a"]})"},
        Case{"paths_later_list_wins", round_trip<core::PluginPaths>,
             R"({"paths":{"b":[["VST3","/1"]],"b":[["CLAP","/2"]]}})",
             R"({"paths":{"b":[{"format":"CLAP","path":"/2"}]},"pkg_checked":[]})"},
        Case{"path_array_1", round_trip<core::PluginPath>, R"(["VST3"])",
             "error: invalid length 1, expected struct PluginPath with 2 elements"},
        Case{"path_null_path", round_trip<core::PluginPath>, R"({"format":"VST3","path":null})",
             "error: invalid type: null"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

}  // namespace
