// The script commands on a table that no script has joined, and on one filled by hand the
// way the script runtime fills it.
#include "commands/scripts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "context/context.h"
#include "hooks/input_blocker.h"
#include "lib.h"
#include "platform/sim/desktop.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "scripting/script_thread.h"
#include "shell/headless/harness.h"
#include "shell/log.h"
#include "support/script_id.h"

// Hundreds of script threads, each with an engine of its own, leave the engine library
// (not built with the sanitizer) holding a few bytes it never frees; they are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }

namespace vornic::commands {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using shell::Reply;

// Written in lower case with hyphens, the form in which ids come back in replies and events, so
// payloads can be compared with it directly.
constexpr const char* kOtherId = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";

// The parse result is dereferenced unchecked, so pass only text that is a valid id. Tests of bad
// ids go through the commands instead.
records::Uuid uuid(const char* text) { return *records::Uuid::parse(text); }

// Each test gets a harness with the program's full builder and works from two sides: through the
// commands, as the page does, and through engine_, to set up or inspect the table directly. Script
// threads count across the whole process, so the destructor has to see them all gone.
class ScriptCommandsTest : public ::testing::Test {
 protected:
  ScriptCommandsTest() : harness_(make_builder(), context::generate_context()) {
    harness_.start();
    EXPECT_TRUE(harness_.backend().sync());
    // Taken from the application's state, so an entry put into this engine's table is one that the
    // commands find.
    engine_ = harness_.app().state<ScriptEnginePtr>();
  }
  // No test's script thread lives on into the next test, where it would count as its own.
  ~ScriptCommandsTest() override {
    // The stop has to come before the wait: several tests leave scripts that loop or sleep and
    // would not end by themselves.
    engine_->stop_all();
    EXPECT_TRUE(scripting::wait_for_script_threads_to_end());
  }

  // Runs a command and waits for its answer in real time, even where a test has put the program on
  // a virtual clock. An unanswered command fails the test and gives an empty reply instead of
  // hanging. It blocks, so a command that cannot finish until the test lets go of something must
  // be sent with invoke.
  Reply call(const std::string& name, Json payload = Json::object()) {
    auto answer = harness_.backend().invoke(name, std::move(payload));
    if (answer.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << name << " was not answered";
      return {};
    }
    return answer.get();
  }

  // A script entry as the engine records it, without a thread behind it.
  scripting::RunningScript& add_running(const char* id) {
    auto running = engine_->running_scripts().lock();
    // Indexing creates the entry when the id is new. The entry also carries its id itself, apart
    // from the key, so both are set. The lock ends with this function, so callers use the returned
    // reference at once, before a command can remove the entry.
    auto& entry = (*running)[uuid(id)];
    entry.id = uuid(id);
    return entry;
  }

  // Gives the reply as text, so that a comparison also pins the order of the fields. The prefix
  // keeps a refusal from passing for a successful value.
  std::string text_of(const Reply& reply) { return reply.ok ? reply.value_text() : "error: " + reply.value.dump(); }

  // Waits for the `count`-th "running-scripts-changed" since the last clear and gives its payload.
  std::string nth_running_change(std::size_t count) {
    if (!harness_.backend().wait_for_events("running-scripts-changed", count, 600s)) {
      ADD_FAILURE() << "no running-scripts-changed #" << count;
      return {};
    }
    // The count starts at 1, hence the subtraction. Picking by position rather than taking the
    // last event keeps the result the same when further changes have already arrived.
    return harness_.backend().events_named("running-scripts-changed")[count - 1].payload;
  }

  shell::headless::Harness harness_;
  ScriptEnginePtr engine_;
};

TEST_F(ScriptCommandsTest, EmptyTableAnswers) {
  const Json id{{"scriptId", kTestScriptId}};
  EXPECT_EQ(call("get_running_script_ids"), Reply::success(Json::array()));
  EXPECT_EQ(call("get_running_script_count"), Reply::success(Json(0)));
  EXPECT_EQ(text_of(call("get_script_logs", id)), "[]");
  // False says that there was no log to clear.
  EXPECT_EQ(call("clear_script_logs", id), Reply::success(Json(false)));
  EXPECT_EQ(text_of(call("get_script_runtime_status", id)), R"({"running":false,"log_count":0})");
  EXPECT_EQ(call("get_script_ui", id), Reply::success(Json::array()));
  // Reading from an unknown script gives empty answers, but an action sent to one is a failure, as
  // nobody would receive it.
  EXPECT_EQ(call("script_ui_action", {{"scriptId", kTestScriptId}, {"elementId", "e"}, {"value", "1"}}),
            Reply::failure(Json("Script not running")));
  harness_.backend().clear_events();
  // Stopping a script that is not in the table succeeds and announces nothing, because the list of
  // running scripts has not changed.
  EXPECT_EQ(call("stop_script", id), Reply::success(nullptr));
  EXPECT_TRUE(harness_.backend().events_named("running-scripts-changed").empty());
}

TEST_F(ScriptCommandsTest, InvalidIdIsAnAppErrorWithTheReasonLogged) {
  const char* commands[] = {"run_script",    "stop_script",      "get_script_logs",          "clear_script_logs",
                            "get_script_ui", "script_ui_action", "get_script_runtime_status"};
  for (const char* command : commands) {
    log::CaptureSink sink;
    // One payload carries the arguments of all these commands, so the bad id is the only thing
    // left to refuse.
    Json payload{{"scriptId", "not-a-uuid"}, {"scriptBody", ""}, {"elementId", "e"}, {"value", "1"}};
    EXPECT_EQ(call(command, payload), Reply::failure(Json("Invalid script ID"))) << command;
    auto records = sink.matching("Invalid script ID: ");
    // The sink is new in each round, so this counts the lines of one command only. The caller gets
    // the short message; the reason follows the colon in the log.
    ASSERT_EQ(records.size(), 1u) << command;
    EXPECT_EQ(records[0].level, log::Level::Error);
    EXPECT_EQ(records[0].target, "vornic::error");
  }
}

TEST_F(ScriptCommandsTest, StopAllEmptiesTheTableCancelsAndAnnouncesAnEmptyList) {
  // The tokens are copied out because the stop removes the entries. A copy shares its state with
  // the original, so the cancellation still shows here.
  auto a = add_running(kTestScriptId).cancel_token;
  auto b = add_running(kOtherId).cancel_token;
  EXPECT_EQ(call("get_running_script_count"), Reply::success(Json(2)));
  harness_.backend().clear_events();
  EXPECT_EQ(call("stop_all_scripts"), Reply::success(nullptr));
  EXPECT_TRUE(a.is_cancelled());
  EXPECT_TRUE(b.is_cancelled());
  auto events = harness_.backend().events_named("running-scripts-changed");
  // One announcement covers the whole stop, not one for each script.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "[]");
  EXPECT_EQ(call("get_running_script_ids"), Reply::success(Json::array()));
}

TEST_F(ScriptCommandsTest, StopScriptCancelsOnlyThatScriptAndAnnouncesTheRest) {
  auto stopped = add_running(kTestScriptId).cancel_token;
  auto kept = add_running(kOtherId).cancel_token;
  harness_.backend().clear_events();
  EXPECT_EQ(call("stop_script", {{"scriptId", kTestScriptId}}), Reply::success(nullptr));
  EXPECT_TRUE(stopped.is_cancelled());
  // The other script's token must stay untouched, and the event below must still list that script.
  EXPECT_FALSE(kept.is_cancelled());
  auto events = harness_.backend().events_named("running-scripts-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Json::parse(events[0].payload), Json::array({kOtherId}));
}

TEST_F(ScriptCommandsTest, LogsOfRunningAndFinishedScripts) {
  scripting::ScriptLogEntry line{scripting::ScriptLogType::Warning, "10:11:12.013", "careful"};
  // A running script's log belongs to its table entry, while a finished one's is kept by the
  // engine under its id. The next line fills that second store, and the log commands have to look
  // in both.
  lock_or_recover(*add_running(kTestScriptId).script_logs, scripting::kScriptLogsLock)->push(line);
  lock_or_recover(engine_->finished_logs(), "test")->insert(uuid(kOtherId), {line, line});

  const std::string expected_line = R"({"log_type":"Warning","timestamp":"10:11:12.013","message":"careful"})";
  EXPECT_EQ(text_of(call("get_script_logs", {{"scriptId", kTestScriptId}})), "[" + expected_line + "]");
  EXPECT_EQ(text_of(call("get_script_runtime_status", {{"scriptId", kTestScriptId}})),
            R"({"running":true,"log_count":1})");
  EXPECT_EQ(text_of(call("get_script_logs", {{"scriptId", kOtherId}})),
            "[" + expected_line + "," + expected_line + "]");
  // A finished script is not running, whatever its kept log holds.
  EXPECT_EQ(text_of(call("get_script_runtime_status", {{"scriptId", kOtherId}})), R"({"running":false,"log_count":0})");

  // Clearing a running script's log empties it but leaves the script running, as the status below
  // shows.
  EXPECT_EQ(call("clear_script_logs", {{"scriptId", kTestScriptId}}), Reply::success(Json(true)));
  EXPECT_EQ(text_of(call("get_script_runtime_status", {{"scriptId", kTestScriptId}})),
            R"({"running":true,"log_count":0})");
  EXPECT_EQ(call("clear_script_logs", {{"scriptId", kOtherId}}), Reply::success(Json(true)));
  // The first clear removed the kept log, so the second finds nothing and answers false, as for an
  // id that never ran.
  EXPECT_EQ(call("clear_script_logs", {{"scriptId", kOtherId}}), Reply::success(Json(false)));
  EXPECT_EQ(text_of(call("get_script_logs", {{"scriptId", kOtherId}})), "[]");
}

TEST_F(ScriptCommandsTest, UiActionsReachTheRunningScriptsQueueUntilItCloses) {
  auto [tx, rx] = scripting::make_channel<scripting::UiAction>();
  // The sending end moves into the entry, and the test keeps the receiving end in the place of the
  // script's thread.
  add_running(kTestScriptId).ui_action_tx = std::move(tx);
  const Json action{{"scriptId", kTestScriptId}, {"elementId", "volume"}, {"value", "0.5"}};
  EXPECT_EQ(call("script_ui_action", action), Reply::success(nullptr));
  scripting::UiAction got;
  // No wait is needed: the command has answered, so the action is already in the queue.
  ASSERT_EQ(rx.try_receive(got), scripting::ReceiveStatus::Item);
  EXPECT_EQ(got.element_id + "=" + got.value, "volume=0.5");
  // The entry stays in the table, so the next action gets past the check for a running script and
  // fails at the closed queue, with a message of its own.
  rx.close();
  EXPECT_EQ(call("script_ui_action", action),
            Reply::failure(Json("Failed to send UI action: sending on a closed channel")));
}

TEST_F(ScriptCommandsTest, RunScriptIgnoresASecondStartOfARunningScript) {
  // No thread stands behind this entry, so it cannot end between the two starts and the second is
  // sure to find it.
  add_running(kTestScriptId);
  log::CaptureSink sink;
  harness_.backend().clear_events();
  EXPECT_EQ(call("run_script", {{"scriptId", kTestScriptId}, {"scriptBody", "x"}}), Reply::success(nullptr));
  auto records = sink.matching("already running");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Debug);
  EXPECT_EQ(records[0].target, "vornic::scripting::engine");
  EXPECT_EQ(records[0].message, std::string("Script ") + kTestScriptId + " already running, ignoring duplicate start");
  EXPECT_EQ(call("get_running_script_count"), Reply::success(Json(1)));
  // Ignored before the size is looked at.
  auto over = run_script(kTestScriptId, std::string(scripting::kMaxScriptBodyBytes + 1, ' '), std::nullopt, engine_);
  // The body is one byte over the limit, yet the call succeeds: the check for a duplicate comes
  // first and a duplicate is no error.
  EXPECT_TRUE(over.ok());
  EXPECT_TRUE(harness_.backend().events_named("running-scripts-changed").empty());
}

TEST_F(ScriptCommandsTest, TheLimitIsAHundredScripts) {
  {
    // The braces let go of the table before the command below, which needs the same lock.
    auto running = engine_->running_scripts().lock();
    for (int i = 0; i < 99; ++i) {
      records::Uuid id;
      // The last byte runs from 1 to 99, which makes 99 distinct entries.
      id.bytes[15] = static_cast<std::uint8_t>(i + 1);
      (*running)[id].id = id;
    }
  }
  // The hundredth starts (and, being empty, ends by itself).
  harness_.backend().clear_events();
  EXPECT_EQ(call("run_script", {{"scriptId", kOtherId}, {"scriptBody", ""}}), Reply::success(nullptr));
  // The first change is the start and the second the end, after which the table is back at 99.
  nth_running_change(2);
  // Takes the hundredth place again, this time with an entry that does not end by itself.
  add_running(kOtherId);
  harness_.backend().clear_events();
  // The 101st script is refused, and the refusal announces nothing.
  EXPECT_EQ(call("run_script", {{"scriptId", kTestScriptId}, {"scriptBody", ""}}),
            Reply::failure(Json("Maximum concurrent script limit reached (100)")));
  EXPECT_TRUE(harness_.backend().events_named("running-scripts-changed").empty());
}

TEST_F(ScriptCommandsTest, RunScriptBodySizeLimit) {
  // Called directly: the limit is a byte count, and a 100 MiB payload through the bridge
  // would only copy it around.
  auto over = run_script(kTestScriptId, std::string(scripting::kMaxScriptBodyBytes + 1, ' '), std::nullopt, engine_);
  ASSERT_FALSE(over.ok());
  // The limit is 100 * 1024 * 1024 = 104857600 bytes, and the body has one more.
  EXPECT_EQ(over.error().message(), "Script body exceeds maximum size (104857601 bytes, limit is 104857600 bytes)");
  harness_.backend().clear_events();
  // Two slashes and limit - 2 letters make exactly the limit. The whole body is a single comment,
  // so it evaluates to nothing and the script ends by itself.
  auto at_limit =
      run_script(kTestScriptId, "//" + std::string(scripting::kMaxScriptBodyBytes - 2, 'a'), std::nullopt, engine_);
  EXPECT_TRUE(at_limit.ok());
  EXPECT_EQ(nth_running_change(2), "[]");
}

TEST_F(ScriptCommandsTest, NoBodyIsRefusedByTheEngine) {
  // Asked of the engine directly, with no body at all; an empty body is a different case, which
  // starts and ends normally.
  auto started = engine_->start(uuid(kTestScriptId), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(), "Script has no body");
}

TEST_F(ScriptCommandsTest, EveryIdFormStartsTheScriptUnderItsLowerCaseHyphenatedId) {
  // One id in four spellings: bare digits, hyphenated, in braces, and as a URN in mixed case. The
  // events and log lines must show the same text for each.
  const char* forms[] = {"4A0B7C1E9D2F4E558A1B0C3D5E7F9A2B", "4a0b7c1e-9d2f-4e55-8a1b-0c3d5e7f9a2b",
                         "{4A0B7C1E-9D2F-4E55-8A1B-0C3D5E7F9A2B}", "urn:uuid:4a0b7c1e-9d2f-4e55-8A1B-0c3d5e7f9a2b"};
  for (const char* form : forms) {
    harness_.backend().clear_events();
    log::CaptureSink sink;
    // An empty body: evaluated, nothing left behind, the script ends at once.
    EXPECT_EQ(call("run_script", {{"scriptId", form}, {"scriptBody", ""}, {"scriptState", nullptr}}),
              Reply::success(nullptr))
        << form;
    EXPECT_EQ(nth_running_change(1), std::string("[\"") + kTestScriptId + "\"]") << form;
    // Waiting for the end also keeps the next form, which is the same id, from meeting this run.
    EXPECT_EQ(nth_running_change(2), "[]") << form;
    EXPECT_EQ(sink.matching(std::string("Script ") + kTestScriptId + " eval completed").size(), 1u) << form;
  }
}

// A failure says where in the script as the user wrote it, so the editor can mark the line:
// the line and column of a syntax error (the column of the token it names) and of an
// uncaught exception, with the top frames of its stack.
TEST_F(ScriptCommandsTest, AFailureSaysItsLineAndColumnInTheScript) {
  struct Case {
    const char* body;
    const char* logged;
    const char* message;
  };
  const Case cases[] = {
      {"let a = 1;\nfunction f(x==1) {}\n", "Script error: ",
       "Script error: SyntaxError: Unexpected token '=='. Expected a ')' or a ',' after a parameter declaration. "
       "(line 2, column 13)"},
      {"\n\n  foo.bar;", "Script error: ", "Script error: ReferenceError: Can't find variable: foo (line 3, column 6)"},
      {"function f() {\n  throw new Error('deep');\n}\nfunction g() { f(); }\n\ng();\n",
       "Script error: ", "Script error: Error: deep (line 2, column 18) [f at 2:18 < g at 4:17 < global code at 6:2]"},
  };
  for (const auto& c : cases) {
    harness_.backend().clear_events();
    log::CaptureSink sink;
    EXPECT_EQ(call("run_script", {{"scriptId", kTestScriptId}, {"scriptBody", c.body}}), Reply::success(nullptr));
    ASSERT_TRUE(platform::sim::desktop().wait_until([&] { return !sink.matching(c.logged).empty(); })) << c.body;
    // Compares from the prefix to the end of the message, so text logged in front of it does not
    // matter.
    EXPECT_EQ(sink.matching(c.logged)[0].message.substr(sink.matching(c.logged)[0].message.find(c.logged)), c.message)
        << c.body;
    (void)call("stop_script", {{"scriptId", kTestScriptId}});
    // The stop above may find the script still in the table or already gone, so the number of
    // changes varies. Waiting for the last one to be an empty list works in both cases.
    ASSERT_TRUE(platform::sim::desktop().wait_until([&] {
      const auto changes = harness_.backend().events_named("running-scripts-changed");
      return !changes.empty() && changes.back().payload == "[]";
    }));
  }
}

TEST_F(ScriptCommandsTest, ATopLevelFailureIsReportedThreeWaysAndTheScriptEnds) {
  struct Case {
    const char* body;
    const char* message;
  };
  const Case cases[] = {
      {"let = ;", "(the engine's syntax-error text)"},
      {"throw new Error('boom')", "Script error: Error: boom (line 1, column 16)"},
      {"throw 'plain \\uD800 text'", "Script error: plain \\uD800 text"},
  };
  for (const auto& c : cases) {
    harness_.backend().clear_events();
    log::CaptureSink sink;
    EXPECT_EQ(call("run_script", {{"scriptId", kTestScriptId}, {"scriptBody", c.body}}), Reply::success(nullptr));
    // Nobody stops these scripts: the second change is the end brought about by the failure
    // itself.
    EXPECT_EQ(nth_running_change(2), "[]") << c.body;
    auto lines = sink.matching("Script error: ");
    ASSERT_EQ(lines.size(), 1u) << c.body;
    EXPECT_EQ(lines[0].level, log::Level::Error);
    EXPECT_EQ(lines[0].target, "vornic::scripting::engine");
    const std::string message = lines[0].message;
    if (std::string_view(c.body).starts_with("let")) {
      EXPECT_TRUE(message.starts_with("Script error: SyntaxError: ")) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_TRUE(sink.matching("eval completed").empty()) << c.body;
    // The same message must come out in the program's log, as a script-error event for the page,
    // and as an Error line in the script's own log.
    auto errors = harness_.backend().events_named("script-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(Json::parse(errors[0].payload), Json::array({kTestScriptId, message}));
    auto logs = harness_.backend().events_named("script-log");
    ASSERT_EQ(logs.size(), 1u);
    auto entry = Json::parse(logs[0].payload);
    EXPECT_EQ(entry[0], kTestScriptId);
    EXPECT_EQ(entry[1]["log_type"], "Error");
    EXPECT_EQ(entry[1]["message"], message);
    // The finished script's log is kept.
    auto kept = Json::parse(text_of(call("get_script_logs", {{"scriptId", kTestScriptId}})));
    ASSERT_EQ(kept.size(), 1u);
    // The whole entry is compared, so the kept line has the same timestamp as the one sent to the
    // page.
    EXPECT_EQ(kept[0], entry[1]);
  }
}

TEST_F(ScriptCommandsTest, AFinishedScriptsConsoleLinesAreKept) {
  harness_.backend().clear_events();
  ASSERT_EQ(call("run_script", {{"scriptId", kTestScriptId},
                                {"scriptBody", "Console.Log('a'); Console.Warn('b'); Console.Error('c');"}}),
            Reply::success(nullptr));
  EXPECT_EQ(nth_running_change(2), "[]");
  auto kept = Json::parse(text_of(call("get_script_logs", {{"scriptId", kTestScriptId}})));
  ASSERT_EQ(kept.size(), 3u);
  // Joining the three types checks their order and their mapping at once: Log gives Info, Warn
  // gives Warning, Error gives Error.
  EXPECT_EQ(kept[0]["log_type"].get<std::string>() + kept[1]["log_type"].get<std::string>() +
                kept[2]["log_type"].get<std::string>(),
            "InfoWarningError");
  EXPECT_EQ(kept[2]["message"], "c");
  EXPECT_EQ(harness_.backend().events_named("script-log").size(), 3u);
}

TEST_F(ScriptCommandsTest, AScriptWithAHandlerStaysInItsLoopUntilStopped) {
  harness_.backend().clear_events();
  log::CaptureSink sink;
  ASSERT_EQ(
      call("run_script", {{"scriptId", kTestScriptId}, {"scriptBody", "HID.OnRawEvent(() => {}); Console.Log('up')"}}),
      Reply::success(nullptr));
  // The line is logged after the handler is registered, so once it arrives the script has a reason
  // to stay.
  ASSERT_TRUE(harness_.backend().wait_for_events("script-log", 1, 20s));
  EXPECT_EQ(call("get_running_script_count"), Reply::success(Json(1)));
  EXPECT_EQ(call("stop_script", {{"scriptId", kTestScriptId}}), Reply::success(nullptr));
  // A script stopped from outside makes three changes: its start, the stop, which takes it off the
  // list at once, and the end of its thread. One that ends by itself makes two.
  EXPECT_EQ(nth_running_change(3), "[]");  // the thread's end
  EXPECT_EQ(sink.matching(std::string("Script ") + kTestScriptId + " entering event loop").size(), 1u);
  EXPECT_EQ(sink.matching(std::string("Script ") + kTestScriptId + " event loop exited").size(), 1u);
}

TEST_F(ScriptCommandsTest, AReactionToAResolvedPromiseRunsWhenTheTopLevelReturns) {
  // The engine runs its job queue as the outermost call returns, so async code completes.
  harness_.backend().clear_events();
  EXPECT_EQ(call("run_script", {{"scriptId", kTestScriptId},
                                {"scriptBody", "Promise.resolve().then(() => { throw new Error('late'); })"}}),
            Reply::success(nullptr));
  EXPECT_EQ(nth_running_change(2), "[]");
  // The throw happens inside a promise reaction, so it rejects the promise that then returned and
  // does not fail the top level. No script-error is expected.
  EXPECT_TRUE(harness_.backend().events_named("script-error").empty());
}

TEST_F(ScriptCommandsTest, AStopEndsAScriptBusyInItsOwnCodeWithoutAnError) {
  const char* bodies[] = {
      "while (true) {}", "for (let i = 0; ; ++i) { Math.sqrt(i); }",
      "while (true) { try { for (;;) {} } catch (e) {} }",  // the stop cannot be caught
  };
  for (const char* body : bodies) {
    harness_.backend().clear_events();
    ASSERT_EQ(call("run_script", {{"scriptId", kTestScriptId}, {"scriptBody", body}}), Reply::success(nullptr));
    // Waits until the start is announced, so the stop finds the script in the table.
    EXPECT_EQ(nth_running_change(1), std::string("[\"") + kTestScriptId + "\"]");
    EXPECT_EQ(call("stop_script", {{"scriptId", kTestScriptId}}), Reply::success(nullptr));
    EXPECT_EQ(nth_running_change(2), "[]") << body;  // at once
    EXPECT_EQ(nth_running_change(3), "[]") << body;  // the thread's end
    // The stop breaks off the evaluation, but that must not be reported as a failure of the
    // script.
    EXPECT_TRUE(harness_.backend().events_named("script-error").empty()) << body;
    EXPECT_EQ(text_of(call("get_script_logs", {{"scriptId", kTestScriptId}})), "[]") << body;
  }
}

TEST_F(ScriptCommandsTest, AThreadThatCannotStartLeavesNoRunningEntry) {
  harness_.backend().clear_events();
  platform::sim::desktop().threads().fail_spawn();
  EXPECT_EQ(call("run_script", {{"scriptId", kTestScriptId}, {"scriptBody", ""}}),
            Reply::failure(Json("Failed to spawn script thread: thread could not be created")));
  // The entry is made and announced before the thread is created, so a failed creation has to take
  // it back and announce that too.
  EXPECT_EQ(nth_running_change(1), std::string("[\"") + kTestScriptId + "\"]");
  EXPECT_EQ(nth_running_change(2), "[]");
  EXPECT_EQ(call("get_running_script_count"), Reply::success(Json(0)));
  // A later start is a start, not a duplicate.
  harness_.backend().clear_events();
  // The failure was set for one thread creation only, so this start gets its thread.
  EXPECT_EQ(call("run_script", {{"scriptId", kTestScriptId}, {"scriptBody", ""}}), Reply::success(nullptr));
  EXPECT_EQ(nth_running_change(2), "[]");
}

TEST_F(ScriptCommandsTest, ARestartWaitsForTheStoppedRunToEndAndTheNewRunKeepsItsBlocks) {
  // With virtual time the bound on the restart's wait cannot run out while the test is looking.
  auto clock = std::make_shared<runtime::VirtualClock>();
  runtime::ScopedClock scoped(clock);
  harness_.backend().clear_events();
  ASSERT_EQ(call("run_script", {{"scriptId", kTestScriptId}, {"scriptBody", "while (true) {}"}}),
            Reply::success(nullptr));
  // Declared outside the block because the restart can only be answered after the block has
  // released the store.
  std::future<Reply> restart;
  {
    // The old run is held at its end (storing its log) while the restart comes.
    auto store = lock_or_recover(engine_->finished_logs(), "test");
    EXPECT_EQ(call("stop_script", {{"scriptId", kTestScriptId}}), Reply::success(nullptr));
    // Counted before the restart is sent, so that one sleeper more can only mean that the restart
    // has begun to wait.
    const std::size_t sleepers = clock->sleepers();
    restart =
        harness_.backend().invoke("run_script", Json{{"scriptId", kTestScriptId}, {"scriptBody", "while (true) {}"}});
    // The restart waits for the old run (on the clock, for its bound); the id stays taken.
    ASSERT_TRUE(clock->wait_for_sleepers(sleepers + 1));
    EXPECT_EQ(call("get_running_script_count"), Reply::success(Json(0)));
    // The command counts the scripts that are running, while counted() also includes a run that
    // was stopped and has not ended. That second number keeps the place and the id taken.
    EXPECT_EQ(engine_->running_scripts().lock()->counted(), 1u);
  }
  ASSERT_EQ(restart.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(restart.get(), Reply::success(nullptr));
  // The changes so far are the first start, its stop, the end of its thread, and the new start.
  EXPECT_EQ(nth_running_change(4), std::string("[\"") + kTestScriptId + "\"]");  // the new run
  std::string new_owner;
  {
    auto running = engine_->running_scripts().lock();
    // The owner's name is made from the id and the run, so two runs of one script have different
    // owners and the old run's clean-up cannot release what the new one blocks.
    new_owner = scripting::script_block_owner(uuid(kTestScriptId), running->at(uuid(kTestScriptId)).run);
    EXPECT_TRUE(running->ending.empty());
  }
  hooks::block_hotkey(new_owner, 0x41, 0x001);
  EXPECT_EQ(hooks::input_block_state().hotkey_blocks.size(), 1u);
  // The new run's own end releases them.
  EXPECT_EQ(call("stop_script", {{"scriptId", kTestScriptId}}), Reply::success(nullptr));
  // The fifth change is the stop and the sixth the thread's end.
  nth_running_change(6);
  ASSERT_TRUE(scripting::wait_for_script_threads_to_end());
  EXPECT_TRUE(hooks::input_block_state().hotkey_blocks.empty());
}

TEST_F(ScriptCommandsTest, ARestartIsIgnoredWhileTheStoppedRunDoesNotEnd) {
  auto clock = std::make_shared<runtime::VirtualClock>();
  runtime::ScopedClock scoped(clock);
  ASSERT_EQ(call("run_script", {{"scriptId", kTestScriptId}, {"scriptBody", "while (true) {}"}}),
            Reply::success(nullptr));
  {
    // Held to the end of the block, so the old run cannot finish before the restart has given up.
    auto store = lock_or_recover(engine_->finished_logs(), "test");
    EXPECT_EQ(call("stop_script", {{"scriptId", kTestScriptId}}), Reply::success(nullptr));
    harness_.backend().clear_events();
    log::CaptureSink sink;
    const std::size_t sleepers = clock->sleepers();
    auto restart =
        harness_.backend().invoke("run_script", Json{{"scriptId", kTestScriptId}, {"scriptBody", "while (true) {}"}});
    ASSERT_TRUE(clock->wait_for_sleepers(sleepers + 1));
    // Time moves only after the restart is seen sleeping. Advanced earlier, the clock would pass
    // before the wait began, and the restart would then wait for time that never comes.
    clock->advance(scripting::kRestartWait);
    ASSERT_EQ(restart.wait_for(20s), std::future_status::ready);
    // Giving up counts as a duplicate start: it succeeds, logs the usual line and changes nothing.
    EXPECT_EQ(restart.get(), Reply::success(nullptr));
    EXPECT_EQ(sink.matching("already running, ignoring duplicate start").size(), 1u);
    EXPECT_TRUE(harness_.backend().events_named("running-scripts-changed").empty());
  }
  ASSERT_TRUE(scripting::wait_for_script_threads_to_end());
  // The old run ended after the store was released, and no new one took its place.
  EXPECT_EQ(engine_->running_scripts().lock()->counted(), 0u);
}

TEST_F(ScriptCommandsTest, RacingStartsAndStopsNeverRunTwoCopiesOrPassTheLimit) {
  struct Case {
    const char* name;
    std::size_t ids;
    std::size_t operations;
    std::size_t peak;
  };
  // With one id there may never be more than one thread, however the starts and stops fall. With
  // 150 ids for 100 places the limit itself is under pressure.
  const Case cases[] = {
      {"one id", 1, 400, 1},
      {"more ids than places", 150, 1000, scripting::kMaxConcurrentScripts},
  };
  for (const auto& c : cases) {
    // The peak is kept for the whole process, so what earlier runs left is dropped first.
    scripting::reset_peak_script_threads();
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> refused{0};
    std::atomic<std::size_t> past_limit{0};
    const auto work = [&](unsigned seed) {
      // The shared counter gives each operation to exactly one thread, so the total stays the same
      // however the threads are scheduled.
      for (std::size_t i = next++; i < c.operations; i = next++) {
        records::Uuid id;
        id.bytes[14] = 0x40;
        // Spreads the operations over the ids: i = 40 with seed 3 gives 283 % 150 = 133, and with
        // one id the result is 0 each time. The number of ids must fit in a byte.
        id.bytes[15] = static_cast<std::uint8_t>((i * 7 + seed) % c.ids);
        // One operation in three is a stop: with seed 1, i = 4 gives 5 % 3 = 2 and stops, while i
        // = 5 gives 0 and starts.
        if ((i + seed) % 3 == 2) {
          engine_->stop(id);
        } else {
          // Each sleeps until it is stopped.
          auto started = engine_->start(id, "System.Sleep(600000)", std::nullopt, std::nullopt);
          if (!started.ok()) {
            // Reaching the limit is the only refusal allowed here; a start that meets a running
            // copy succeeds and does nothing.
            EXPECT_EQ(started.error().message(), "Maximum concurrent script limit reached (100)");
            ++refused;
          }
        }
        // Runs that are still ending are included, so quick stops and starts cannot push the real
        // number of threads past the limit unnoticed.
        if (engine_->running_scripts().lock()->counted() > scripting::kMaxConcurrentScripts) ++past_limit;
      }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t) threads.emplace_back(work, t);
    for (auto& t : threads) t.join();
    engine_->stop_all();
    ASSERT_TRUE(scripting::wait_for_script_threads_to_end(120s)) << c.name;
    // The reset also returns the peak reached since the previous one.
    EXPECT_LE(scripting::reset_peak_script_threads(), c.peak) << c.name;
    EXPECT_EQ(past_limit.load(), 0u) << c.name;
    if (c.ids == 1) {
      // A single id cannot fill a hundred places, so no start may fail.
      EXPECT_EQ(refused.load(), 0u) << c.name;
    }
    EXPECT_EQ(engine_->running_scripts().lock()->counted(), 0u) << c.name;
  }
}

TEST_F(ScriptCommandsTest, ALogFloodLeavesCommandsAnsweredAndTheStopWorking) {
  // The page falls behind for the whole flood.
  harness_.backend().clear_events();
  harness_.backend().hold_page(true);
  ASSERT_EQ(call("run_script", {{"scriptId", kTestScriptId}, {"scriptBody", "for (;;) Console.Log('line')"}}),
            Reply::success(nullptr));
  // Commands are answered meanwhile; the script's own log list fills to its cap.
  for (;;) {
    auto status = Json::parse(text_of(call("get_script_runtime_status", {{"scriptId", kTestScriptId}})));
    // The loop ends only when the log has reached its cap, and each turn shows that a command is
    // still answered during the flood.
    if (status["log_count"].get<std::size_t>() >= scripting::kMaxScriptLogEntries) break;
  }
  // What waits for the page stays bounded: the lines it could not take became one marker.
  const std::size_t bound = shell::EventBatcher::Limits{}.max_pending + 1;
  EXPECT_LE(harness_.backend().page_pending(), bound);
  EXPECT_EQ(call("stop_script", {{"scriptId", kTestScriptId}}), Reply::success(nullptr));
  ASSERT_TRUE(scripting::wait_for_script_threads_to_end());
  // The page is let go only after the thread has ended, so no new line can join those counted
  // below.
  harness_.backend().hold_page(false);
  const auto logs = harness_.backend().events_named("script-log");
  EXPECT_LE(logs.size(), bound);
  std::size_t markers = 0;
  for (const auto& e : logs) {
    auto entry = Json::parse(e.payload);
    EXPECT_EQ(entry[0], kTestScriptId);
    // Whatever is not one of the script's own lines has to be the marker.
    if (entry[1]["message"] == "line") continue;
    ++markers;
    EXPECT_EQ(entry[1]["log_type"], "Warning");
    EXPECT_TRUE(
        entry[1]["message"].get<std::string>().ends_with(" log lines were not shown here: the window fell behind"))
        << entry[1]["message"];
  }
  EXPECT_EQ(markers, 1u);
  // Nothing but the log lines gave way.
  const auto changes = harness_.backend().events_named("running-scripts-changed");
  // Start, stop and the thread's end: all three got through although the page was behind.
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].payload, std::string("[\"") + kTestScriptId + "\"]");
  EXPECT_EQ(changes[2].payload, "[]");
}

TEST_F(ScriptCommandsTest, AFailureOfOurOwnCodeIsAPanicAndTheRunStillEnds) {
  std::vector<std::string> panics;
  std::mutex mutex;
  runtime::set_failure_hook([&](const std::string& what) {
    // The hook runs on the thread that failed, not on the test's, so the list needs a lock.
    std::lock_guard lock(mutex);
    panics.push_back(what);
  });
  const int sink = log::add_sink(
      [](const log::Record& r) {
        // Throws from the program's own logging once the script's body has already succeeded, so
        // the failure cannot be blamed on the script.
        if (r.message.ends_with("eval completed")) throw std::runtime_error("log sink failed");
      },
      log::Level::Info);
  harness_.backend().clear_events();
  ASSERT_EQ(call("run_script", {{"scriptId", kTestScriptId}, {"scriptBody", ""}}), Reply::success(nullptr));
  EXPECT_EQ(nth_running_change(2), "[]");
  // The sink and the hook are removed before the checks, as the hook refers to local variables
  // that end with this test.
  log::remove_sink(sink);
  runtime::set_failure_hook(nullptr);
  std::lock_guard lock(mutex);
  // Exactly one failure, reported with the exception's own text.
  EXPECT_EQ(panics, std::vector<std::string>{"log sink failed"});
  EXPECT_EQ(call("get_running_script_count"), Reply::success(Json(0)));
}

}  // namespace
}  // namespace vornic::commands
