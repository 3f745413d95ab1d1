/*
 * Sends named commands with JSON arguments through the router and checks the JSON or error text
 * that comes back through the callback. The fixture fills a table with small functions for the
 * cases that matter: arguments, a returned error, a thrown exception and commands that block on
 * each other. A helper turns the asynchronous reply into a plain return value.
 */
#include "app/router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/runtime.h"

namespace {

struct NullSink : core::EventSink {
  void emit(const std::string&, const core::Json&) override {}
};

std::string echo_port(const core::App&, std::uint16_t port, std::optional<std::string> label) {
  return std::to_string(port) + (label ? *label : "-");
}
core::Status fails(const core::App&) { return core::err("it failed"); }
core::Status throws(const core::App&) { throw std::runtime_error("no such thing"); }

// Three commands that each wait until all three run at once.
std::atomic<int> waiting{0};
// The count only goes up, so a command that has already returned still counts for a slower one.
// Run one after another, the first would give up after about 5 seconds and answer false.
bool wait_for_others(const core::App&) {
  ++waiting;
  for (int i = 0; i < 5000 && waiting.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return waiting.load() >= 3;
}

class RouterTest : public testing::Test {
 protected:
  RouterTest() : app_{platform_, sink_, runtime_, state_} {
    table_.add("echo_port", core::Runs::Async, echo_port, {"targetPort", "label"});
    table_.add("fails", core::Runs::MainThread, fails);
    table_.add("wait_for_others", core::Runs::Async, wait_for_others);
    table_.add("throws", core::Runs::Async, throws);
  }

  // Blocks until the reply arrives, which also keeps the promise alive for the callback that
  // refers to it. The argument text must be valid JSON, since the parse result is dereferenced
  // unchecked.
  core::Result<core::JsonText> call(const std::string& name, const std::string& args) {
    std::promise<core::Result<core::JsonText>> answer;
    app::Router(table_, app_).dispatch(name, *core::parse_json(args),
                                       [&](core::Result<core::JsonText> r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
  }

  platform::Platform platform_;
  NullSink sink_;
  app::Runtime runtime_{1};
  core::AppState state_;
  // Declared after the objects it is built from, so they are constructed before it and destroyed
  // after it.
  core::App app_;
  core::CommandTable table_;
};

TEST_F(RouterTest, AnswersWithCompactJsonOrTheCommandsText) {
  EXPECT_EQ(call("echo_port", R"({"targetPort":80,"extra":1})").value(), R"("80-")");
  EXPECT_EQ(call("echo_port", R"({"targetPort":80,"label":null})").value(), R"("80-")");
  EXPECT_EQ(call("echo_port", R"({"targetPort":80,"label":"x"})").value(), R"("80x")");
  EXPECT_EQ(call("fails", "{}").error(), "it failed");
  EXPECT_EQ(call("throws", "{}").error(), "no such thing");
}

TEST_F(RouterTest, CommandsThatWaitDoNotHoldUpOneAnother) {
  // Sized once and never grown, because each callback keeps a reference to its element.
  std::vector<std::promise<std::string>> answers(3);
  app::Router router(table_, app_);
  for (auto& answer : answers)
    router.dispatch("wait_for_others", core::Json::object(),
                    [&answer](core::Result<core::JsonText> r) { answer.set_value(r.ok() ? r.value().text() : r.error()); });
  for (auto& answer : answers) EXPECT_EQ(answer.get_future().get(), "true");
}

// Names must match exactly, including case and trailing spaces; the double space in the second
// message is the name's own. 70000 is refused because a u16 ends at 65535, and "80" because text
// is not converted to a number.
TEST_F(RouterTest, RefusesUnknownNamesAndBadArguments) {
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  } cases[] = {
      {"Echo_port", "{}", "Command Echo_port not found"},
      {"echo_port ", "{}", "Command echo_port  not found"},
      {"echo_port", "{}", "invalid args `targetPort` for command `echo_port`: command echo_port missing required key targetPort"},
      {"echo_port", R"({"targetPort":70000})", "invalid args `targetPort` for command `echo_port`: invalid value: integer `70000`, expected u16"},
      {"echo_port", R"({"targetPort":"80"})", "invalid args `targetPort` for command `echo_port`: invalid type: string \"80\", expected u16"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args).error(), c.error) << c.name << c.args;
}

}  // namespace
