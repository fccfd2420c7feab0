// The script API as a script's fresh context holds it: the globals and their methods, and
// the Console writing the script's log.
#include "scripting/api_installer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "js_test_support.h"
#include "scripting/api_object_builder.h"
#include "shell/headless/harness.h"
#include "support/script_id.h"

namespace vornic::scripting {
namespace {

using js::testing::eval;

// Installs the whole script API into a fresh context for each test. The log list and the harness
// are kept beside the context, so a test can run script text and then compare what reached the log
// with what was sent as events.
class ScriptApiTest : public ::testing::Test {
 protected:
  ScriptApiTest() : harness_(shell::Builder{}) {
    registry_ =
        install_script_api(context_.get(), *records::Uuid::parse(kTestScriptId), logs_, harness_.app(), std::nullopt,
                           std::nullopt, std::make_shared<UiSnapshot>(), runtime::CancellationToken());
  }
  // Drops the fixture's hold on the callbacks before any member is destroyed, while the context
  // their script values belong to still exists.
  ~ScriptApiTest() override { registry_.reset(); }

  std::string run(const char* source) { return eval(context_.get(), source); }
  // Returns a copy, so the entries can be read after the lock is released. The result of the lock
  // is dereferenced unchecked, so this must not be called once the log is poisoned.
  std::vector<ScriptLogEntry> log() { return (*lock_unless_poisoned(*logs_))->entries(); }

  shell::headless::Harness harness_;
  std::shared_ptr<ScriptLogList> logs_ = std::make_shared<ScriptLogList>();
  js::Context context_;
  ScriptCallbacksPtr registry_;
};

TEST_F(ScriptApiTest, TheThirteenGlobalsInOrderWritableEnumerableConfigurable) {
  // Object.keys lists enumerable own properties in creation order, so this pins the order of
  // installation as well as the names. The language's built-ins do not show up because they are
  // not enumerable.
  EXPECT_EQ(run("Object.keys(globalThis).join()"),
            "Console,System,Keyboard,Mouse,HID,Hotkey,Hotstring,Window,Screen,Storage,HTTP,UI,Notifications");
  EXPECT_EQ(run("Object.keys(globalThis).every(k => { const d = Object.getOwnPropertyDescriptor(globalThis, k);"
                " return d.writable && d.enumerable && d.configurable && Object.getPrototypeOf(d.value) ==="
                " Object.prototype; })"),
            "true");
  EXPECT_EQ(run("Object.keys(Console).join()"), "Log,Warn,Error");
  EXPECT_EQ(run("Object.keys(HTTP).join()"), "SendRequest");
  // This top-level const stays declared in the context, so a later run() in this test cannot
  // declare d again.
  EXPECT_EQ(run("const d = Object.getOwnPropertyDescriptor(Console, 'Log'); d.writable && d.enumerable && "
                "d.configurable"),
            "true");
  // The methods are nameless and report a length of 0, whatever arguments they read.
  EXPECT_EQ(run("[typeof Console.Log, Console.Log.name === '', Console.Log.length].join()"), "function,true,0");
  EXPECT_EQ(run("try { new Console.Warn('x'); 'constructed' } catch (e) { e.constructor.name }"), "TypeError");
  EXPECT_FALSE(registry_->any_handler());
  EXPECT_NE(registry_->ui_state, nullptr);  // the panel exists from the first statement on
}

TEST_F(ScriptApiTest, AScriptMayReplaceOrDeleteItsOwnGlobals) {
  // Deleting yields true because the global is configurable. Afterwards the bare name no longer
  // resolves, hence a ReferenceError and not a TypeError.
  EXPECT_EQ(run("delete Console"), "true");
  EXPECT_EQ(run("try { Console.Log('x'); 'reached' } catch (e) { e.name }"), "ReferenceError");
  // Another script's context keeps its own.
  js::Context other;
  auto other_logs = std::make_shared<ScriptLogList>();
  auto other_registry =
      install_script_api(other.get(), *records::Uuid::parse(kTestScriptId), other_logs, harness_.app(), std::nullopt,
                         std::nullopt, nullptr, runtime::CancellationToken());
  EXPECT_EQ(eval(other.get(), "Console.Log = () => 'mine'; Console.Log()"), "mine");
  EXPECT_EQ(eval(other.get(), "typeof Console"), "object");
  // Checked after the second context was set up and used: installing there does not bring Console
  // back here.
  EXPECT_EQ(run("typeof Console"), "undefined");
}

TEST_F(ScriptApiTest, ConsoleWritesOneEntryAndOneEventPerCall) {
  struct Case {
    const char* call;
    ScriptLogType type;
    std::string message;
  };
  // Only the first argument is logged, and a missing one reads as undefined. A lone surrogate has
  // no UTF-8 form and comes out as the six characters of its escape. The last message is given its
  // length, 8, because a plain literal would end at the NUL after "nul".
  const Case cases[] = {
      {"Console.Log()", ScriptLogType::Info, "undefined"},
      {"Console.Log('a', 'b')", ScriptLogType::Info, "a"},
      {"Console.Warn({})", ScriptLogType::Warning, "[object Object]"},
      {"Console.Error([1, 2])", ScriptLogType::Error, "1,2"},
      {"Console.Log(1.5)", ScriptLogType::Info, "1.5"},
      {"Console.Log('a\\uD800b')", ScriptLogType::Info, "a\\uD800b"},
      {"Console.Log('nul\\0kept')", ScriptLogType::Info, std::string("nul\0kept", 8)},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.call), "undefined") << c.call;
  auto entries = log();
  auto events = harness_.backend().events_named("script-log");
  // Both sizes must match before the loop indexes the two lists by case number.
  ASSERT_EQ(entries.size(), std::size(cases));
  ASSERT_EQ(events.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(entries[i].log_type, cases[i].type) << cases[i].call;
    EXPECT_EQ(entries[i].message, cases[i].message) << cases[i].call;
    EXPECT_EQ(events[i].payload, std::string("[\"") + kTestScriptId + "\"," + to_text(entries[i]) + "]")
        << cases[i].call;
  }
}

TEST_F(ScriptApiTest, AConsoleArgumentThatCannotBeTextThrowsAndLogsNothing) {
  EXPECT_EQ(run("try { Console.Log(Symbol('s')); 'logged' } catch (e) { e instanceof TypeError }"), "true");
  // The script's own thrown value comes through unchanged. Had the call returned normally, the
  // result would be "undefined" and not "own".
  EXPECT_EQ(run("try { Console.Warn({ toString() { throw 'own' } }) } catch (e) { e }"), "own");
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(harness_.backend().events_named("script-log").empty());
}

TEST_F(ScriptApiTest, APoisonedLogLosesTheEntryButTheEventIsSent) {
  try {
    // The exception unwinds while the lock is held, and that is what poisons the log.
    auto held = lock_or_recover(*logs_, kScriptLogsLock);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(logs_->is_poisoned());
  EXPECT_EQ(run("Console.Log('shown only')"), "undefined");
  EXPECT_EQ(harness_.backend().events_named("script-log").size(), 1u);
}

TEST(ApiObjectBuilder, ARefusedGlobalIsSkippedSilently) {
  js::Context context;
  auto ctx = context.get();
  // A property that is neither writable nor configurable can be neither assigned nor redefined, so
  // the builder's object cannot take its place and the value stays 1. The second builder shows
  // that the context still accepts new globals afterwards.
  eval(ctx, "Object.defineProperty(globalThis, 'Locked', { value: 1, writable: false, configurable: false })");
  ApiObjectBuilder("Locked", ctx).method("M", [](const js::Call& call) { return call.undefined(); }).register_global();
  ApiObjectBuilder("Open", ctx).register_global();
  EXPECT_EQ(eval(ctx, "[Locked, typeof Open].join()"), "1,object");
}

}  // namespace
}  // namespace vornic::scripting
