// The chain commands through the command table against an in-process scripted server: the
// exact request of each, the arguments refused before anything is sent, and how replies
// reach the page.

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/scripted_commands.h"

namespace {

// The keys stand in the order in which answers list them, because ChainReplies compares against
// this text: a reply of seven bare values and one with its keys in reverse order must both come
// out as exactly this string.
constexpr const char* kSummary =
    R"({"id":7,"name":"Vocals","description":null,"type":"track","itemsCount":0,"createdAt":"c","updatedAt":"u"})";
// Only `id`, `bundleIdentifier` and `status` hold values; the other four are null, which a reply
// may have. A plug-in without its `status` makes the whole reply fail, so that key has to stay
// here.
constexpr const char* kPlugin =
    R"({"id":3,"bundleIdentifier":"com.a.b","name":null,"vendor":null,"categories":null,"imageUrl":null,"status":"PENDING"})";

// Scripts one successful reply for each chain route, so that an error in these tests comes from
// the arguments, the token or the request and not from the server. The replies are canned: a
// request for chain 5 is still answered with id 7. The tests that expect no request use this
// fixture too, so a call that wrongly got through would succeed and show up both in its answer and
// in take_requests().
class ChainCommands : public test::ScriptedCommands {
 protected:
  ChainCommands() {
    server_.reply("GET", "/chains", 200, "[]");
    server_.reply("POST", "/chains", 200, kSummary);
    // The `/+` takes one or more leading slashes. It is needed by the test whose base URL ends in
    // a slash, which asks for `//chains/5`; the other patterns expect a single slash.
    server_.reply("GET", R"(/+chains/[^/]+)", 200,
                  R"({"id":7,"name":"V","type":"track","createdAt":"c","updatedAt":"u","items":[]})");
    // `[^/]+` stands for one path segment with any id in it, negative ones included. A wrong id
    // would therefore still get a reply, and it is expect_request() that catches it.
    server_.reply("PATCH", R"(/chains/[^/]+)", 200, kSummary);
    server_.reply("DELETE", R"(/chains/[^/]+)", 200, "{}");
    server_.reply("POST", R"(/chains/[^/]+/items)", 200, std::string(R"({"id":1,"position":0,"plugin":)") + kPlugin + "}");
    // These commands drop the reply's value but still need it to be JSON, so `null` serves here as
    // well as `{}` does on the other routes. An empty body would turn the call into a decoding
    // error.
    server_.reply("PATCH", R"(/chains/[^/]+/items/[^/]+)", 200, "null");
    server_.reply("DELETE", R"(/chains/[^/]+/items/[^/]+)", 200, "{}");
    server_.reply("PATCH", R"(/chains/[^/]+/reorder)", 200, "{}");
  }
};

// Pins how arguments become a request. `chainType` is sent as `type`. An optional argument that is
// absent or null is left out of the body, while an empty string is sent, so `{"chainId":7}` alone
// updates with `{}`. The notes of chain_update_item_notes differ: absent or null, they are sent as
// an explicit null, which is how a note is cleared.
TEST_F(ChainCommands, SendExactlyTheirRequest) {
  struct Case {
    const char* command;
    const char* args;
    const char* method;
    const char* target;
    const char* body;  // null: none
  } cases[] = {
      {"chains_list", "{}", "GET", "/chains", nullptr},
      {"chain_get", R"({"chainId":-1})", "GET", "/chains/-1", nullptr},
      {"chain_create", R"({"name":"Vocals"})", "POST", "/chains", R"({"name":"Vocals"})"},
      {"chain_create", R"({"name":"V","chainType":null,"description":"d"})", "POST", "/chains",
       R"({"name":"V","description":"d"})"},
      {"chain_create", R"({"description":"d","chainType":"bus","name":""})", "POST", "/chains",
       R"({"name":"","description":"d","type":"bus"})"},
      {"chain_update", R"({"chainId":7})", "PATCH", "/chains/7", "{}"},
      {"chain_update", R"({"chainId":7,"description":null,"name":"N"})", "PATCH", "/chains/7", R"({"name":"N"})"},
      {"chain_update", R"({"chainId":7,"description":"","chainType":"master"})", "PATCH", "/chains/7",
       R"({"description":"","type":"master"})"},
      {"chain_delete", R"({"chainId":2147483647})", "DELETE", "/chains/2147483647", nullptr},
      {"chain_add_item", R"({"chainId":7,"bundleIdentifier":"com.vendor.My Plug/1"})", "POST", "/chains/7/items",
       R"({"bundleIdentifier":"com.vendor.My Plug/1"})"},
      {"chain_add_item", R"({"chainId":7,"bundleIdentifier":"é","notes":""})", "POST", "/chains/7/items",
       R"({"bundleIdentifier":"é","notes":""})"},
      {"chain_update_item_notes", R"({"chainId":7,"itemId":-2,"notes":null})", "PATCH", "/chains/7/items/-2",
       R"({"notes":null})"},
      {"chain_update_item_notes", R"({"chainId":7,"itemId":3})", "PATCH", "/chains/7/items/3", R"({"notes":null})"},
      {"chain_update_item_notes", R"({"chainId":7,"itemId":3,"notes":""})", "PATCH", "/chains/7/items/3",
       R"({"notes":""})"},
      {"chain_delete_item", R"({"chainId":7,"itemId":3})", "DELETE", "/chains/7/items/3", nullptr},
      {"chain_reorder", R"({"chainId":7,"itemIds":[]})", "PATCH", "/chains/7/reorder", R"({"itemIds":[]})"},
      {"chain_reorder", R"({"chainId":7,"itemIds":[3,1,2]})", "PATCH", "/chains/7/reorder", R"({"itemIds":[3,1,2]})"},
  };
  // The commands run one after another against the same server, and each request is checked
  // straight after its call, so a mismatch is reported with the case that caused it.
  for (const auto& c : cases) {
    std::string answer = call(c.command, c.args);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // answer begins with "error". The word may still appear later in a valid reply.
    EXPECT_EQ(answer.rfind("error", 0), std::string::npos) << c.command << c.args << ": " << answer;
    expect_request(c.command, c.args, c.method, c.target, c.body);
  }
}

// The base URL and the path are joined as they are: "…/" and "/chains/5" give "//chains/5". The
// variable is changed after the fixture is built, so the command has to read it at the time of the
// call.
TEST_F(ChainCommands, ABaseUrlEndingInASlashGivesADoubleSlash) {
  ::setenv("Varnoth_API_BASE_URL", (server_.url() + "/").c_str(), 1);
  // The scripted reply has no `description`, and the page still gets the key, as null.
  EXPECT_EQ(call("chain_get", R"({"chainId":5})"),
            R"({"id":7,"name":"V","description":null,"type":"track","createdAt":"c","updatedAt":"u","items":[]})");
  // at(0) throws when nothing was sent, so a missing request fails the test too.
  EXPECT_EQ(take_requests().at(0).target, "//chains/5");
}

// Each message names the argument, the command and the reason, and a missing key is worded
// differently from a value of the wrong type. Integers must fit 32 signed bits: 2147483648 is
// refused here, while 2147483647, one less, is sent by the chain_delete case above. A number
// written as 2.0 is not an integer, even inside a list.
TEST_F(ChainCommands, RefuseIllFormedArgumentsBeforeTheTokenAndSendNothing) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"chain_get", R"({"chainId":1.5})",
       "invalid args `chainId` for command `chain_get`: invalid type: floating point `1.5`, expected i32"},
      {"chain_get", R"({"chainId":2147483648})",
       "invalid args `chainId` for command `chain_get`: invalid value: integer `2147483648`, expected i32"},
      {"chain_get", R"({"chainId":"1"})",
       "invalid args `chainId` for command `chain_get`: invalid type: string \"1\", expected i32"},
      {"chain_delete", "{}", "invalid args `chainId` for command `chain_delete`: command chain_delete missing required key chainId"},
      {"chain_create", R"({"name":null})",
       "invalid args `name` for command `chain_create`: invalid type: null, expected a string"},
      {"chain_create", R"({"name":"x","chainType":3})",
       "invalid args `chainType` for command `chain_create`: invalid type: integer `3`, expected a string"},
      {"chain_update_item_notes", R"({"chainId":1,"notes":"x"})",
       "invalid args `itemId` for command `chain_update_item_notes`: command chain_update_item_notes missing required key itemId"},
      {"chain_reorder", R"({"chainId":1,"itemIds":[1,2.0]})",
       "invalid args `itemIds` for command `chain_reorder`: invalid type: floating point `2.0`, expected i32"},
      {"chain_reorder", R"({"chainId":1,"itemIds":null})",
       "invalid args `itemIds` for command `chain_reorder`: invalid type: null, expected a sequence"},
  };
  // The signed-in round has to come first, since sign_out() is not undone. The second round
  // expects the same messages as the first, which shows that arguments are checked before the
  // token is looked for; otherwise it would answer "Not authenticated".
  for (bool signed_in : {true, false}) {
    if (!signed_in) sign_out();
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), std::string("error: ") + c.error);
  }
  // Looked at once, after both rounds: nine cases run twice, and none of the 18 calls may have
  // reached the server.
  EXPECT_TRUE(take_requests().empty());
}

// Each command gets the smallest set of arguments it accepts, so the missing token is the only
// thing left to refuse. With ill-formed arguments the argument's own error would come first.
TEST_F(ChainCommands, WithoutATokenEveryCommandFailsAndSendsNothing) {
  sign_out();
  // Pairs of a command and its arguments. A new chain command needs a row here to be covered.
  const char* cases[][2] = {
      {"chains_list", "{}"},
      {"chain_get", R"({"chainId":1})"},
      {"chain_create", R"({"name":"x"})"},
      {"chain_update", R"({"chainId":1})"},
      {"chain_delete", R"({"chainId":1})"},
      {"chain_add_item", R"({"chainId":1,"bundleIdentifier":"b"})"},
      {"chain_update_item_notes", R"({"chainId":1,"itemId":2})"},
      {"chain_delete_item", R"({"chainId":1,"itemId":2})"},
      {"chain_reorder", R"({"chainId":1,"itemIds":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c[0], c[1]), "error: Not authenticated") << c[0];
  EXPECT_TRUE(take_requests().empty());
}

using ChainReplies = test::ScriptedCommands;
using test::ReplyCase;

// The same text stands for every successful reply that can't be decoded, whether a key is missing
// or repeated, a number is out of range or the body is empty. It doesn't tell which part was
// wrong.
constexpr const char* kDecode = "error: error decoding response body";

// A reply is decoded as a whole, so one bad value deep inside it, such as a null among an item's
// categories, fails the command and nothing partial reaches the page. A success status is not
// enough either: 204 with an empty body fails, because empty text is not a JSON value, and so does
// `{} x`, because text follows the value.
TEST_F(ChainReplies, ReachThePageKeyForKeyOrFailWhole) {
  const std::string plugin = kPlugin;
  const std::string item = R"({"id":1,"position":0,"notes":null,"plugin":)" + plugin + "}";
  // A single record, sent where chains_list expects an array. It is not taken as a list of one;
  // the answer is kDecode.
  const std::string summary = kSummary;
  // In order: the command and its arguments, the method and path to script, the status and body to
  // reply with, and the answer expected on the page.
  const ReplyCase cases[] = {
      // Missing and null optional values are null; a key the record lacks is dropped.
      {"chains_list", "{}", "GET", "/chains", 200,
       R"([{"id":7,"name":"Vocals","type":"track","itemsCount":0,"createdAt":"c","updatedAt":"u","extra":{"x":[1]}},)"
       R"({"updatedAt":"u","createdAt":"c","itemsCount":0,"type":"track","description":null,"name":"Vocals","id":7}])",
       nullptr},
      {"chains_list", "{}", "GET", "/chains", 200, "[]", "[]"},
      // A seven-value array reads like the object; six values fail.
      {"chain_create", R"({"name":"x"})", "POST", "/chains", 200, R"([7,"Vocals",null,"track",0,"c","u"])", kSummary},
      {"chain_create", R"({"name":"x"})", "POST", "/chains", 200, R"([7,"Vocals",null,"track",0,"c"])", kDecode},
      {"chain_create", R"({"name":"x"})", "POST", "/chains", 200,
       R"({"id":7,"name":"Vocals","type":"track","itemsCount":3.0,"createdAt":"c","updatedAt":"u"})", kDecode},
      {"chain_update", R"({"chainId":7})", "PATCH", "/chains/7", 200,
       R"({"id":2147483648,"name":"Vocals","type":"track","itemsCount":3,"createdAt":"c","updatedAt":"u"})", kDecode},
      {"chain_update", R"({"chainId":7})", "PATCH", "/chains/7", 200,
       R"({"id":7,"id":7,"name":"Vocals","type":"track","itemsCount":3,"createdAt":"c","updatedAt":"u"})", kDecode},
      {"chain_update", R"({"chainId":7})", "PATCH", "/chains/7", 200,
       R"({"id":7,"name":"Vocals","type":null,"itemsCount":3,"createdAt":"c","updatedAt":"u"})", kDecode},
      {"chains_list", "{}", "GET", "/chains", 200, summary.c_str(), kDecode},
      // A detail needs its items; an item's plug-in needs its status, also in array form.
      {"chain_get", R"({"chainId":7})", "GET", "/chains/7", 200,
       R"({"id":7,"name":"V","type":"t","createdAt":"c","updatedAt":"u"})", kDecode},
      {"chain_get", R"({"chainId":7})", "GET", "/chains/7", 200,
       R"({"id":7,"name":"V","type":"t","createdAt":"c","updatedAt":"u","items":[{"id":1,"position":0,)"
       R"("plugin":[3,"com.a.b",null,null,null,null,"PENDING"]}]})",
       R"({"id":7,"name":"V","description":null,"type":"t","createdAt":"c","updatedAt":"u","items":[)"
       R"({"id":1,"position":0,"notes":null,"plugin":)" /* plugin */ R"({"id":3,"bundleIdentifier":"com.a.b",)"
       R"("name":null,"vendor":null,"categories":null,"imageUrl":null,"status":"PENDING"}}]})"},
      {"chain_get", R"({"chainId":7})", "GET", "/chains/7", 200,
       R"({"id":7,"name":"V","type":"t","createdAt":"c","updatedAt":"u","items":[{"id":1,"position":0,)"
       R"("plugin":{"id":3,"bundleIdentifier":"com.a.b"}}]})",
       kDecode},
      {"chain_add_item", R"({"chainId":7,"bundleIdentifier":"b"})", "POST", "/chains/7/items", 200,
       R"([1,4,"n",{"id":3,"bundleIdentifier":"b","categories":["EQ","Filter"],"status":"S","imageUrl":"http://i"}])",
       R"({"id":1,"position":4,"notes":"n","plugin":{"id":3,"bundleIdentifier":"b","name":null,"vendor":null,)"
       R"("categories":["EQ","Filter"],"imageUrl":"http://i","status":"S"}})"},
      {"chain_add_item", R"({"chainId":7,"bundleIdentifier":"b"})", "POST", "/chains/7/items", 200,
       R"({"id":1,"position":0,"plugin":{"id":3,"bundleIdentifier":"b","categories":["EQ",null],"status":"S"}})",
       kDecode},
      // The null-result commands accept any JSON value and nothing else.
      {"chain_delete", R"({"chainId":7})", "DELETE", "/chains/7", 200, "null", "null"},
      {"chain_delete", R"({"chainId":7})", "DELETE", "/chains/7", 204, "", kDecode},
      {"chain_delete_item", R"({"chainId":7,"itemId":1})", "DELETE", "/chains/7/items/1", 204, "", kDecode},
      {"chain_update_item_notes", R"({"chainId":7,"itemId":1})", "PATCH", "/chains/7/items/1", 204, "", kDecode},
      {"chain_reorder", R"({"chainId":7,"itemIds":[]})", "PATCH", "/chains/7/reorder", 204, "", kDecode},
      {"chain_reorder", R"({"chainId":7,"itemIds":[]})", "PATCH", "/chains/7/reorder", 200, "{} x", kDecode},
      // Unsuccessful replies: the service's error, else the status line.
      {"chain_get", R"({"chainId":7})", "GET", "/chains/7", 404, R"({"error":"Chain not found"})",
       "error: Chain not found"},
      {"chain_delete", R"({"chainId":7})", "DELETE", "/chains/7", 403, "<html>no</html>", "error: HTTP 403 Forbidden"},
  };
  // The first case's answer is the summary with its unknown key dropped, twice.
  const std::string two = std::string("[") + kSummary + "," + kSummary + "]";
  for (const auto& c : cases) {
    // The table is const, so the missing answer is filled in on a copy.
    ReplyCase filled = c;
    // A null answer marks the one case whose expected text is put together at run time. `two`
    // lives until the end of the test, so the pointer stays valid while check_reply() uses it.
    if (filled.answer == nullptr) filled.answer = two.c_str();
    check_reply(filled);
  }
}

}  // namespace
