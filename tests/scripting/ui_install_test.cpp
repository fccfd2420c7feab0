// The `UI` global as a running script has it: the declarations the editor receives, and a
// script started by `run_script` whose panel answers `get_script_ui` and `script_ui_action`.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "context/context.h"
#include "core/app_paths.h"
#include "lib.h"
#include "scripting/api/modules.h"
#include "scripting/api_docs.h"
#include "scripting/script_thread.h"
#include "shell/headless/harness.h"
#include "ui_test_support.h"

namespace vornic::scripting::testing {
namespace {

using namespace std::chrono_literals;

// Checks the UI declarations the editor gets, then the panel of a script started by command. The
// declaration tests compare the text with the full definitions and with the members of live
// handles. In the run tests the script works on its own thread, so a test waits for an event
// before it reads a result. Their fixture stops the scripts and waits for the threads at the end.
TEST(UiDocs, TheDeclarationTextStandsUnchangedBetweenHttpAndNotifications) {
  const ApiModuleDoc doc = api::ui_docs();
  EXPECT_EQ(doc.name, "UI");
  EXPECT_TRUE(doc.types.empty());
  EXPECT_TRUE(doc.methods.empty());
  ASSERT_TRUE(doc.raw_declarations.has_value());
  const std::string& text = *doc.raw_declarations;
  // The size counts bytes, so an edit to the text needs this number changed, and an added line the
  // newline count too.
  EXPECT_EQ(text.size(), 8896u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 168);
  // The closing declaration is 30 characters long, so a start at size minus 30 means nothing
  // follows it, not even a newline.
  EXPECT_EQ(text.rfind("declare const UI: UIContainer;"), text.size() - 30);
  EXPECT_NE(text.find("\xE2\x80\x94"), std::string::npos);  // the one em dash

  const std::string& all = api_type_definitions();
  const auto at = all.find(text + "\n\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(all.find("declare const HTTP:"), at);
  EXPECT_GT(all.find("declare const Notifications:"), at);
}

TEST(UiDocs, TheDeclaredMembersAreTheOnesTheHandlesCarry) {
  const std::string text = *api::ui_docs().raw_declarations;
  js::Context context;
  shell::headless::Harness harness{shell::Builder{}};
  auto registry =
      install_script_api(context.get(), *records::Uuid::parse(kPanelScriptId), std::make_shared<ScriptLogList>(),
                         harness.app(), std::nullopt, std::nullopt, nullptr, runtime::CancellationToken());
  const std::string names =
      js::testing::eval(context.get(),
                        "[...Object.keys(UI), ...Object.keys(UI.AddHotkeyCapture('h', 'H')),"
                        " ...Object.keys(UI.AddDataGrid('g', [])), ...Object.keys(UI.AddTabGroup())].join()");
  std::stringstream list(names);
  // The leading spaces and the parenthesis keep a name from matching as the tail of a longer one.
  for (std::string name; std::getline(list, name, ',');)
    EXPECT_NE(text.find("  " + name + "("), std::string::npos) << name;
  // Released while the context and the harness it was installed with still exist.
  registry.reset();
}

// A real start through the command table.
class UiRunScriptTest : public ::testing::Test {
 protected:
  UiRunScriptTest() : harness_(make_builder(), context::generate_context()) {
    harness_.start();
    EXPECT_TRUE(harness_.backend().sync());
  }
  // Members are destroyed after this body, so the script threads end while harness_ still exists.
  ~UiRunScriptTest() override {
    call("stop_all_scripts");
    EXPECT_TRUE(wait_for_script_threads_to_end());
  }
  // A command without an answer after 20 seconds fails the test and yields a default reply, so
  // get() cannot block the run.
  shell::Reply call(const std::string& name, shell::Json payload = shell::Json::object()) {
    auto answer = harness_.backend().invoke(name, std::move(payload));
    if (answer.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << name << " was not answered";
      return {};
    }
    return answer.get();
  }
  fs::path state_file() {
    return core::app_data_dir(harness_.app()).value() / "script-storage" / (std::string(kPanelScriptId) + ".json");
  }
  // The file must exist: a missing one leaves the text empty, and parsing that throws.
  json read_state() {
    std::ifstream in(state_file(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
  }

  shell::headless::Harness harness_;
};

TEST_F(UiRunScriptTest, AnActionReachesTheCallbackAndTheFile) {
  const std::string body =
      "const s = UI.AddSlider('volume', 0, 100, 'Volume');"
      "s.OnChange(v => Console.Log('volume ' + v));";
  // The volume of 40 passed in as state becomes the slider's first value, as the tree below shows.
  ASSERT_TRUE(
      call("run_script", {{"scriptId", kPanelScriptId}, {"scriptBody", body}, {"scriptState", {{"volume", 40}}}}).ok);
  // The script is in its loop once it has built its panel and said so.
  ASSERT_TRUE(harness_.backend().wait_for_event("script-ui-update", 20s));
  const json tree = json::parse(R"([{"type":"Slider","id":"volume","label":"Volume","min":0.0,"max":100.0,
                                     "value":40.0}])");
  auto ui = call("get_script_ui", {{"scriptId", kPanelScriptId}});
  ASSERT_TRUE(ui.ok);
  EXPECT_EQ(ui.value, tree);

  EXPECT_TRUE(call("script_ui_action", {{"scriptId", kPanelScriptId}, {"elementId", "volume"}, {"value", "42"}}).ok);
  // The log line comes from the callback, which runs after the save and the push, so once it
  // arrives the file and the state event can be read without more waiting.
  ASSERT_TRUE(harness_.backend().wait_for_events("script-log", 1, 20s));
  auto logs = harness_.backend().events_named("script-log");
  EXPECT_EQ(json::parse(logs[0].payload).at(1).at("message"), "volume 42");
  EXPECT_EQ(read_state(), json({{"volume", 42}}));
  auto changed = harness_.backend().events_named("script-state-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(json::parse(changed[0].payload).at(1), json({{"volume", 42}}));
  EXPECT_EQ(call("get_script_ui", {{"scriptId", kPanelScriptId}}).value.at(0).at("value"), 42);
}

TEST_F(UiRunScriptTest, APanelWithoutLiveElementsEndsWithItsTopLevel) {
  ASSERT_TRUE(call("run_script", {{"scriptId", kPanelScriptId}, {"scriptBody", "UI.AddRow(r => r.AddText('t'))"}}).ok);
  // The first event lists the script as running and the second reports that it has left.
  ASSERT_TRUE(harness_.backend().wait_for_events("running-scripts-changed", 2, 20s));
  EXPECT_EQ(harness_.backend().events_named("running-scripts-changed").back().payload, "[]");
  // With the script gone the command still answers, with an empty array instead of the old tree.
  EXPECT_EQ(call("get_script_ui", {{"scriptId", kPanelScriptId}}).value, json::array());
}

}  // namespace
}  // namespace vornic::scripting::testing
