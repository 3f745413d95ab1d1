#pragma once
// The application's whole command table behind a router, for tests that invoke commands as
// the page does. The application data folder is `dir_ / "data"` unless a test sets another.

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "app/commands.h"
#include "app/router.h"
#include "app/runtime.h"
#include "support/test_support.h"

namespace test {

struct NullSink final : core::EventSink {
  void emit(const std::string&, const core::Json&) override {}
};

class CommandHarness : public testing::Test {
 protected:
  CommandHarness() { platform_.layout.app_data = dir_ / "data"; }

  // The answer as the page receives it: the JSON text, or "error: " and the text.
  std::string call(const std::string& name, const std::string& args = "{}") {
    std::promise<core::Result<core::JsonText>> answer;
    router_.dispatch(name, *core::parse_json(args), [&](core::Result<core::JsonText> r) { answer.set_value(std::move(r)); });
    auto r = answer.get_future().get();
    return r ? r->text() : "error: " + r.error();
  }

  test::TempDir dir_;
  platform::Platform platform_;
  NullSink sink_;
  app::Runtime runtime_{2};
  core::AppState state_;
  core::App app_{platform_, sink_, runtime_, state_};
  core::CommandTable table_ = app::command_table();
  app::Router router_{table_, app_};
};

}  // namespace test
