// The script commands on a table that no script has joined, and on one filled by hand the
// way the script runtime fills it.
#include "commands/scripts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "context/context.h"
#include "lib.h"
#include "shell/headless/harness.h"
#include "shell/log.h"

namespace vornic::commands {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using shell::Reply;

constexpr const char* kId = "4a0b7c1e-9d2f-4e55-8a1b-0c3d5e7f9a2b";
constexpr const char* kOtherId = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";

records::Uuid uuid(const char* text) { return *records::Uuid::parse(text); }

class ScriptCommandsTest : public ::testing::Test {
 protected:
  ScriptCommandsTest() : harness_(make_builder(), context::generate_context()) {
    harness_.start();
    EXPECT_TRUE(harness_.backend().sync());
    engine_ = harness_.app().state<ScriptEnginePtr>();
  }

  Reply call(const std::string& name, Json payload = Json::object()) {
    auto answer = harness_.backend().invoke(name, std::move(payload));
    if (answer.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << name << " was not answered";
      return {};
    }
    return answer.get();
  }

  // A script entry as the script runtime records it.
  scripting::RunningScript& add_running(const char* id) {
    auto running = engine_->running_scripts().lock();
    return (*running)[uuid(id)];
  }

  shell::headless::Harness harness_;
  ScriptEnginePtr engine_;
};

TEST_F(ScriptCommandsTest, EmptyTableAnswers) {
  const Json id{{"scriptId", kId}};
  EXPECT_EQ(call("get_running_script_ids"), Reply::success(Json::array()));
  EXPECT_EQ(call("get_running_script_count"), Reply::success(Json(0)));
  EXPECT_EQ(call("get_script_logs", id), Reply::success(Json::array()));
  EXPECT_EQ(call("clear_script_logs", id), Reply::success(Json(false)));
  EXPECT_EQ(call("get_script_runtime_status", id),
            Reply::success(Json{{"running", false}, {"log_count", 0}}));
  EXPECT_EQ(call("get_script_ui", id), Reply::success(Json::array()));
  EXPECT_EQ(call("script_ui_action", {{"scriptId", kId}, {"elementId", "e"}, {"value", "1"}}),
            Reply::failure(Json("Script not running")));
  harness_.backend().clear_events();
  EXPECT_EQ(call("stop_script", id), Reply::success(nullptr));
  EXPECT_TRUE(harness_.backend().events_named("running-scripts-changed").empty());
}

TEST_F(ScriptCommandsTest, InvalidIdIsAnAppErrorWithTheReasonLogged) {
  const char* commands[] = {
      "run_script",    "stop_script",      "get_script_logs",          "clear_script_logs",
      "get_script_ui", "script_ui_action", "get_script_runtime_status"};
  for (const char* command : commands) {
    log::CaptureSink sink;
    Json payload{{"scriptId", "not-a-uuid"}, {"scriptBody", ""}, {"elementId", "e"}, {"value", "1"}};
    EXPECT_EQ(call(command, payload), Reply::failure(Json("Invalid script ID"))) << command;
    auto records = sink.matching("Invalid script ID: ");
    ASSERT_EQ(records.size(), 1u) << command;
    EXPECT_EQ(records[0].level, log::Level::Error);
    EXPECT_EQ(records[0].target, "vornic::error");
  }
}

TEST_F(ScriptCommandsTest, StopAllEmptiesTheTableCancelsAndAnnouncesAnEmptyList) {
  auto a = add_running(kId).token;
  auto b = add_running(kOtherId).token;
  EXPECT_EQ(call("get_running_script_count"), Reply::success(Json(2)));
  harness_.backend().clear_events();
  EXPECT_EQ(call("stop_all_scripts"), Reply::success(nullptr));
  EXPECT_TRUE(a.is_cancelled());
  EXPECT_TRUE(b.is_cancelled());
  auto events = harness_.backend().events_named("running-scripts-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "[]");
  EXPECT_EQ(call("get_running_script_ids"), Reply::success(Json::array()));
}

TEST_F(ScriptCommandsTest, StopScriptCancelsOnlyThatScriptAndAnnouncesTheRest) {
  auto stopped = add_running(kId).token;
  auto kept = add_running(kOtherId).token;
  harness_.backend().clear_events();
  EXPECT_EQ(call("stop_script", {{"scriptId", kId}}), Reply::success(nullptr));
  EXPECT_TRUE(stopped.is_cancelled());
  EXPECT_FALSE(kept.is_cancelled());
  auto events = harness_.backend().events_named("running-scripts-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Json::parse(events[0].payload), Json::array({kOtherId}));
}

TEST_F(ScriptCommandsTest, LogsOfRunningAndFinishedScripts) {
  scripting::LogEntry line{scripting::LogType::Warning, "10:11:12.013", "careful"};
  lock_or_recover(*add_running(kId).log, scripting::kScriptLogsLock)->push_back(line);
  (*lock_or_recover(engine_->finished_logs(), scripting::kFinishedLogsLock))[uuid(kOtherId)] = {line, line};

  const Json expected_line{{"log_type", "Warning"}, {"timestamp", "10:11:12.013"}, {"message", "careful"}};
  EXPECT_EQ(call("get_script_logs", {{"scriptId", kId}}), Reply::success(Json::array({expected_line})));
  EXPECT_EQ(call("get_script_runtime_status", {{"scriptId", kId}}),
            Reply::success(Json{{"running", true}, {"log_count", 1}}));
  EXPECT_EQ(call("get_script_logs", {{"scriptId", kOtherId}}),
            Reply::success(Json::array({expected_line, expected_line})));

  EXPECT_EQ(call("clear_script_logs", {{"scriptId", kId}}), Reply::success(Json(true)));
  EXPECT_EQ(call("get_script_runtime_status", {{"scriptId", kId}}),
            Reply::success(Json{{"running", true}, {"log_count", 0}}));
  EXPECT_EQ(call("clear_script_logs", {{"scriptId", kOtherId}}), Reply::success(Json(true)));
  EXPECT_EQ(call("clear_script_logs", {{"scriptId", kOtherId}}), Reply::success(Json(false)));
  EXPECT_EQ(call("get_script_logs", {{"scriptId", kOtherId}}), Reply::success(Json::array()));
}

TEST_F(ScriptCommandsTest, UiActionsReachTheRunningScriptsQueue) {
  std::string got;
  auto& script = add_running(kId);
  script.send_ui_action = [&](const std::string& element, const std::string& value) -> Status {
    if (!got.empty()) return err("the script has stopped taking actions");
    got = element + "=" + value;
    return {};
  };
  const Json action{{"scriptId", kId}, {"elementId", "volume"}, {"value", "0.5"}};
  EXPECT_EQ(call("script_ui_action", action), Reply::success(nullptr));
  EXPECT_EQ(got, "volume=0.5");
  EXPECT_EQ(call("script_ui_action", action),
            Reply::failure(Json("Failed to send UI action: the script has stopped taking actions")));
}

TEST_F(ScriptCommandsTest, RunScriptIgnoresASecondStartOfARunningScript) {
  add_running(kId);
  log::CaptureSink sink;
  EXPECT_EQ(call("run_script", {{"scriptId", kId}, {"scriptBody", "x"}}), Reply::success(nullptr));
  auto records = sink.matching("already running");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Debug);
  EXPECT_EQ(records[0].target, "vornic::scripting::engine");
  EXPECT_EQ(records[0].message, std::string("Script ") + kId + " already running, ignoring duplicate start");
  EXPECT_EQ(call("get_running_script_count"), Reply::success(Json(1)));
}

TEST_F(ScriptCommandsTest, RunScriptRefusesTheHundredAndFirstScript) {
  {
    auto running = engine_->running_scripts().lock();
    for (int i = 0; i < 100; ++i) {
      records::Uuid id;
      id.bytes[15] = static_cast<std::uint8_t>(i + 1);
      (*running)[id];
    }
  }
  EXPECT_EQ(call("run_script", {{"scriptId", kId}, {"scriptBody", ""}}),
            Reply::failure(Json("Maximum concurrent script limit reached (100)")));
}

TEST_F(ScriptCommandsTest, RunScriptBodySizeLimit) {
  // Called directly: the limit is a byte count, and a 100 MiB payload through the bridge
  // would only copy it around.
  auto over = run_script(kId, std::string(scripting::kMaxScriptBodyBytes + 1, 'a'), std::nullopt, engine_);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(),
            "Script body exceeds maximum size (104857601 bytes, limit is 104857600 bytes)");
  auto at_limit = run_script(kId, std::string(scripting::kMaxScriptBodyBytes, 'a'), std::nullopt, engine_);
  ASSERT_FALSE(at_limit.ok());
  EXPECT_EQ(at_limit.error().message(), "run_script is not built yet");
  // An empty body passes the checks as well, and a script that did not start is not listed.
  EXPECT_EQ(call("run_script", {{"scriptId", kId}, {"scriptBody", ""}, {"scriptState", nullptr}}),
            Reply::failure(Json("run_script is not built yet")));
  EXPECT_EQ(call("get_running_script_ids"), Reply::success(Json::array()));
}

}  // namespace
}  // namespace vornic::commands
