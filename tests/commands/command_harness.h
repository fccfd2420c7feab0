// A small application on the headless shell that answers commands through the dispatcher,
// with the managed states the settings, token, icon and process commands read.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "commands/dispatcher.h"
#include "shell/headless/harness.h"
#include "state.h"

namespace vornic::commands::testing {

class CommandApp {
 public:
  CommandApp() : harness_(builder()) {
    harness_.start();
    EXPECT_TRUE(harness_.backend().sync());
  }

  shell::Reply call(const std::string& name, shell::Json payload = shell::Json::object()) {
    auto answer = harness_.backend().invoke(name, std::move(payload));
    // A bound against a hang, not a timing expectation: a loaded machine may take long.
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << name << " was not answered";
      return {};
    }
    return answer.get();
  }

  state::AppState& state() { return harness_.app().state<state::AppState>(); }
  shell::App& app() { return harness_.app(); }
  shell::headless::HeadlessBackend& backend() { return harness_.backend(); }

 private:
  static shell::Builder builder() {
    shell::Builder b;
    b.manage(state::AppState{}).invoke_handler(invoke_handler);
    return b;
  }
  shell::headless::Harness harness_;
};

inline shell::Reply ok(shell::Json value = nullptr) { return shell::Reply::success(std::move(value)); }
inline shell::Reply failed(const std::string& text) { return shell::Reply::failure(shell::Json(text)); }

}  // namespace vornic::commands::testing
