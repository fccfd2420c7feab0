// Panel actions from the interface: value changes, clicks and the data grid's row actions,
// in the order their effects reach the file, the interface and the script.
#include "scripting/js/function.h"
#include "ui_test_support.h"

namespace vornic::scripting::testing {
namespace {

// Sends actions to a script's panel as the interface would and checks what they leave behind. A
// test starts a context, runs a script that builds the panel, sends an action by element key or id
// with its value as text, then reads the state file, the recorded events and the script's own
// variables. Events from building the panel must be cleared before those of an action are counted.
// The grid tests share a fixture that prepares two saved rows.
class UiActionTest : public PanelTest {};

TEST_F(UiActionTest, AValueChangeIsSavedAndPushedBeforeItsCallbackRuns) {
  start();
  // The callback records what the interface had been sent when it ran.
  js::testing::set_global(context_->get(), "sent", js::make_native_function(context_->get(), [this](const js::Call& c) {
                            return js::make_string(c.ctx, std::to_string(event_order().size()));
                          }));
  // Stores the type, the value and the event count at the time of the call. The expected
  // number:42:2 shows that the text 42 arrived as a number and that both events were out before
  // the callback ran.
  run("var got = []; var s = UI.AddSlider('speed', 0, 100, 'Speed');"
      "s.OnChange(v => got.push(typeof v + ':' + v + ':' + sent()))");
  // Building the panel sends events too, and they would raise the count that sent() returns above
  // 2.
  harness_.backend().clear_events();
  action("speed", "42");
  EXPECT_EQ(event_order(), (std::vector<std::string>{"script-state-changed", "script-ui-update"}));
  EXPECT_EQ(run("got.join()"), "number:42:2");
  EXPECT_EQ(read_state(), json({{"speed", 42}}));
  EXPECT_EQ(last_tree().at(0).at("value"), 42);
  EXPECT_EQ(run("s.GetValue()"), "42");
  action("speed", "37.5");
  EXPECT_EQ(run("s.GetValue()"), "37.5");
}

TEST_F(UiActionTest, WhatEachActionDoes) {
  struct Case {
    // The element's key or, for one without a key, the id generated from its place in creation
    // order.
    const char* element;
    const char* value;
    const char* calls;  // what the callbacks recorded
    json saved;         // the state file's entry for the element's key (null: none)
  };
  // Ids count keyed elements too: the toggle is 0, the text input 1, the list box 2, so the
  // buttons are _n3 and _n4. An element added before them shifts these names.
  const Case cases[] = {
      {"on", "true", "change:true", true},
      {"name", "\"Bob\"", "change:Bob", "Bob"},
      // Text that is not JSON changes nothing: the saved value stays.
      {"name", "Bob", "", nullptr},
      {"name", "", "", nullptr},
      {"tags", "[\"a\",\"b\"]", "change:a,b", json::array({"a", "b"})},
      {"_n3", "ignored", "click", nullptr},
      {"_n4", "1", "", nullptr},  // a button without a click callback
      {"nothing", "1", "", nullptr},
      {"_n0", "1", "", nullptr},  // a stateful element is known by its key only
  };
  for (const auto& c : cases) {
    // Values saved by the case before would be restored, and a case that expects no saved state
    // would find some.
    fs::remove_all(dir_.path() / "script-storage");
    start();
    run("var calls = []; const rec = v => calls.push('change:' + v);"
        "UI.AddToggle('on', 'On').OnChange(rec); UI.AddTextInput('name', 'Name', 'Al').OnChange(rec);"
        "UI.AddListBox('tags', 'Tags').OnChange(rec); UI.AddButton('B', () => calls.push('click'));"
        "UI.AddButton('B2');");
    action(c.element, c.value);
    EXPECT_EQ(run("calls.join('|')"), c.calls) << c.element << " " << c.value;
    json state = read_state();
    if (c.saved.is_null()) {
      EXPECT_TRUE(state.is_null()) << c.element << " " << c.value;
    } else {
      EXPECT_EQ(state.at(c.element), c.saved) << c.element;
    }
  }
}

TEST_F(UiActionTest, ActionsWithoutAPanelOrAfterRemovalAreDropped) {
  start();
  // The callback throws so that a call would show in the log; an empty log then proves that
  // Destroy detached it.
  run("var t = UI.AddToggle('t', 'T'); t.OnChange(() => { throw new Error('not here'); }); t.Destroy()");
  action("t", "true");
  EXPECT_TRUE(log_messages().empty());
  EXPECT_TRUE(read_state().is_null());
  registry_->ui_state.reset();
  action("t", "true");
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(UiActionTest, OnlyTheLastChangeCallbackRunsAndAThrowDoesNotUndoTheValue) {
  start();
  // Both toggles use the key 'same', which holds one change callback, so b's replaces a's. The
  // later a.OnChange(42) passes no function and leaves b's in place.
  run("var calls = []; var a = UI.AddToggle('same', 'A'); var b = UI.AddToggle('same', 'B');"
      "a.OnChange(() => calls.push('first')); b.OnChange(() => { calls.push('second'); throw new "
      "Error('bad'); });"
      "a.OnChange(42);");
  action("same", "true");
  EXPECT_EQ(run("calls.join()"), "second");
  // The column counts through the joined literals, which form one script line: 181 is the
  // parenthesis after Error. Rewording the script before that point changes the number.
  EXPECT_EQ(log_messages(), std::vector<std::string>{"Callback error: Error: bad (line 1, column 181)"});
  EXPECT_EQ(read_state(), json({{"same", true}}));
  for (const auto& e : last_tree()) EXPECT_EQ(e.at("checked"), true);
}

TEST_F(UiActionTest, ACallbackMayChangeThePanelItRunsFor) {
  start();
  // The callback clears the panel that holds it, so it must stay usable until it returns. The new
  // text gets _n1 because Clear does not restart the numbering that gave the toggle _n0.
  run("var t = UI.AddToggle('t', 'T'); t.OnChange(v => { UI.Clear(); UI.AddText('now ' + v); })");
  action("t", "true");
  EXPECT_EQ(last_tree(), json::parse(R"([{"type":"Text","id":"_n1","label":"now true"}])"));
}

TEST_F(UiActionTest, AScriptThatReplacesUIStillHasItsPanelsActions) {
  start();
  EXPECT_EQ(run("const d = Object.getOwnPropertyDescriptor(globalThis, 'UI');"
                " [d.writable, d.enumerable, d.configurable].join()"),
            "true,true,true");
  // The panel and its callbacks do not depend on the global name, so the action still finds them.
  run("var got; UI.AddToggle('t', 'T').OnChange(v => got = v); UI = null;");
  action("t", "true");
  EXPECT_EQ(run("got"), "true");
}

TEST_F(UiActionTest, WhichPanelsKeepTheScriptRunning) {
  struct Case {
    const char* script;
    bool keeps;
  };
  // A button counts even without a callback, while text, rows and tabs do not. Setting OnChange or
  // OnPressed after Destroy keeps the script running although no element is left; OnRowAction on a
  // destroyed grid does not.
  const Case cases[] = {
      {"", false},
      {"UI.AddText('t'); UI.AddRow(); UI.AddTabGroup().AddTab('x')", false},
      {"UI.AddButton('b')", true},
      {"UI.AddToggle('t', 'T')", true},
      {"UI.AddDataGrid('g', [])", true},
      {"UI.AddToggle('t', 'T').Destroy()", false},
      {"const t = UI.AddToggle('t', 'T'); t.Destroy(); t.OnChange(() => {})", true},
      {"const h = UI.AddHotkeyCapture('h', 'H'); h.Destroy(); h.OnPressed(() => {})", true},
      {"const g = UI.AddDataGrid('g', []); g.Destroy(); g.OnRowAction(() => {})", false},
  };
  for (const auto& c : cases) {
    start();
    run(c.script);
    EXPECT_EQ(panel().keeps_alive(), c.keeps) << c.script;
  }
}

class UiGridTest : public PanelTest {
 protected:
  // SetValue has already saved both rows and the events are cleared after it, so the events a test
  // sees come from its own action. A loop may call this again, because SetValue overwrites the
  // rows saved in the last round.
  void grid(bool with_callback) {
    start();
    run("var calls = []; var g = UI.AddDataGrid('items', [{key: 'name', title: 'Name', type: 'text'},"
        " {key: 'active', title: 'Active', type: 'checkbox'}]);"
        "g.SetValue([{name: 'a', active: false}, {name: 'b', active: false}]);");
    if (with_callback)
      run("g.OnRowAction((i, key, row) => calls.push([typeof i, i, key, JSON.stringify(row)].join(' ')))");
    harness_.backend().clear_events();
  }
};

TEST_F(UiGridTest, ATickEditsTheRowSavesPushesThenCalls) {
  for (bool with_callback : {true, false}) {
    grid(with_callback);
    action("items", R"({"action":"cell","rowIndex":1,"key":"active","value":true})");
    const json rows = json::parse(R"([{"name":"a","active":false},{"name":"b","active":true}])");
    EXPECT_EQ(read_state().at("items"), rows) << with_callback;
    EXPECT_EQ(last_tree().at(0).at("value"), rows);
    EXPECT_EQ(event_order(), (std::vector<std::string>{"script-state-changed", "script-ui-update"}));
    EXPECT_EQ(run("JSON.stringify(g.GetValue())"), rows.dump());
    // Keys come out sorted, active before name, though the script wrote name first. The row passed
    // to the callback already has the new value.
    EXPECT_EQ(run("calls.join('|')"), with_callback ? R"(number 1 active {"active":true,"name":"b"})" : "");
  }
}

TEST_F(UiGridTest, RowActionCases) {
  struct Case {
    const char* action;
    const char* calls;
    bool saved;  // written to the file again (and pushed)
    const char* rows;
  };
  const char* const kRows = R"([{"active":false,"name":"a"},{"active":false,"name":"b"}])";
  // A button action only calls back. A cell action with index 5, past the two rows, edits nothing
  // yet still saves and pushes, and the callback gets null. A missing key becomes the empty string
  // and a missing value null. Index 1.0 counts as 1, and the value 1 is stored as given, not
  // turned into true.
  const Case cases[] = {
      {R"({"action":"button","rowIndex":0,"key":"run"})", R"(number 0 run {"active":false,"name":"a"})", false, kRows},
      {R"({"action":"cell","rowIndex":5,"key":"active","value":true})", "number 5 active null", true, kRows},
      {R"({"action":"cell","rowIndex":0,"key":"notes","value":"hi"})",
       R"(number 0 notes {"active":false,"name":"a","notes":"hi"})", true,
       R"([{"active":false,"name":"a","notes":"hi"},{"active":false,"name":"b"}])"},
      {R"({"action":"cell","rowIndex":0})", R"(number 0  {"":null,"active":false,"name":"a"})", true,
       R"([{"":null,"active":false,"name":"a"},{"active":false,"name":"b"}])"},
      {R"({"action":"cell","rowIndex":1.0,"key":"active","value":1})", R"(number 1 active {"active":1,"name":"b"})",
       true, R"([{"active":false,"name":"a"},{"active":1,"name":"b"}])"},
      // Ignored: no action, another action, not JSON, not an object, and a row index that
      // names no row (never row 0 in its place).
      {R"({"rowIndex":0})", "", false, kRows},
      {R"({"action":7,"rowIndex":0})", "", false, kRows},
      {R"({"action":"drag","rowIndex":0})", "", false, kRows},
      {"{action: cell}", "", false, kRows},
      {"[1]", "", false, kRows},
      {R"({"action":"cell","rowIndex":-1,"key":"active","value":true})", "", false, kRows},
      {R"({"action":"cell","rowIndex":0.5,"key":"active","value":true})", "", false, kRows},
      {R"({"action":"cell","rowIndex":"0","key":"active","value":true})", "", false, kRows},
      {R"({"action":"cell","key":"active","value":true})", "", false, kRows},
      {R"({"action":"button","rowIndex":-3,"key":"run"})", "", false, kRows},
  };
  for (const auto& c : cases) {
    grid(true);
    const json before = read_state();
    action("items", c.action);
    EXPECT_EQ(run("calls.join('|')"), c.calls) << c.action;
    EXPECT_EQ(events("script-state-changed").size(), c.saved ? 1u : 0u) << c.action;
    EXPECT_EQ(events("script-ui-update").size(), c.saved ? 1u : 0u) << c.action;
    EXPECT_EQ(read_state().at("items"), json::parse(c.rows)) << c.action;
    if (!c.saved) {
      EXPECT_EQ(read_state(), before) << c.action;
    }
  }
}

TEST_F(UiGridTest, RowsThatAreNotAnArrayStayAsTheyAre) {
  grid(true);
  // A string has no rows to edit, so the cell action saves it unchanged and the callback gets null
  // for the row.
  run("g.SetValue('not rows')");
  action("items", R"({"action":"cell","rowIndex":0,"key":"active","value":true})");
  EXPECT_EQ(read_state().at("items"), "not rows");
  EXPECT_EQ(run("calls.join('|')"), "number 0 active null");
  // The next run starts empty: only an array is restored.
  start();
  EXPECT_EQ(run("JSON.stringify(UI.AddDataGrid('items', []).GetValue())"), "[]");
}

TEST_F(UiGridTest, GetValueGivesANewArrayEachTime) {
  grid(false);
  // Changes to the returned array, or to a row inside it, must not reach the rows the grid holds.
  EXPECT_EQ(run("const r = g.GetValue(); r[0].name = 'changed'; r.push({}); JSON.stringify(g.GetValue())"),
            R"([{"active":false,"name":"a"},{"active":false,"name":"b"}])");
  EXPECT_EQ(run("g.GetValue() !== g.GetValue()"), "true");
  // The handle outlives its element and then answers undefined instead of throwing.
  run("g.Destroy()");
  EXPECT_EQ(run("typeof g.GetValue()"), "undefined");
}

}  // namespace
}  // namespace vornic::scripting::testing
