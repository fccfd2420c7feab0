// Panel values: restored from the state file or defaulted when an element is made, set by
// the script, written back on change, merged from the run's initial state, and the
// element methods around them.
#include "scripting/api/modules.h"
#include "shell/log.h"
#include "ui_test_support.h"

namespace vornic::scripting::testing {
namespace {

// Runs panel scripts and checks where a control's value comes from and where a change goes.
// Building an element takes the state file's entry for its key if the type fits, or else a
// default; SetValue stores the value in the panel, writes the file, sends "script-state-changed"
// and then pushes the tree. start() replaces the context and the panel but leaves the data folder
// alone, so tables that depend on the file clear the folder between cases.
class UiValuesTest : public PanelTest {};

TEST_F(UiValuesTest, RestoreOrDefaultByKind) {
  struct Case {
    const char* saved;   // the state file's entry for "k"; nullptr: no file
    const char* script;  // its completion value is compared
    const char* expected;
  };
  // A saved entry is used only if its JSON type fits the kind, so the text "7" leaves the slider
  // at its minimum, 3. Range and options are not checked: 500 and "Other" are kept, and a list box
  // keeps saved numbers. Without a usable entry a dropdown takes its first option, or "" when the
  // options are a plain string. The function with two parameters counts as a list of length 2
  // without items, which gives "undefined" twice.
  const Case cases[] = {
      {"7", "UI.AddSlider('k', 0, 100, 'L').GetValue()", "7"},
      {"500", "UI.AddSlider('k', 0, 100, 'L').GetValue()", "500"},  // not clamped
      {"\"7\"", "UI.AddSlider('k', 3, 100, 'L').GetValue()", "3"},
      {nullptr, "UI.AddSlider('k').GetValue()", "null"},
      {"5", "UI.AddTextInput('k', 'L', 'dflt').GetValue()", "dflt"},
      {"\"saved\"", "UI.AddTextInput('k', 'L', 'dflt').GetValue()", "saved"},
      {nullptr, "JSON.stringify(UI.AddTextInput('k', 'L', null).GetValue())", "\"\""},
      {nullptr, "UI.AddTextInput('k', 'L', 12).GetValue()", "12"},
      {"true", "UI.AddToggle('k', 'L').GetValue()", "true"},
      {"\"true\"", "UI.AddToggle('k', 'L').GetValue()", "false"},
      {"\"Other\"", "UI.AddDropdown('k', 'L', ['a', 'b']).GetValue()", "Other"},
      {nullptr, "UI.AddDropdown('k', 'L', ['a', {toString() { throw 1; }}, 3]).GetValue()", "a"},
      {nullptr, "JSON.stringify(UI.AddDropdown('k', 'L', 'ab').GetValue())", "\"\""},
      {nullptr, "UI.AddColorPicker('k', 'L').GetValue()", "#000000"},
      {nullptr, "UI.AddColorPicker('k', 'L', '#FFFFFF').GetValue()", "#FFFFFF"},
      {"\"/tmp/a.png\"", "UI.AddFilePicker('k', 'L').GetValue()", "/tmp/a.png"},
      {"[1,2]", "JSON.stringify(UI.AddListBox('k', 'L', ['x']).GetValue())", "[1,2]"},
      {"\"x\"", "JSON.stringify(UI.AddListBox('k', 'L', ['x', 'y']).GetValue())", "[\"x\",\"y\"]"},
      {nullptr, "JSON.stringify(UI.AddListBox('k', 'L', function (a, b) {}).GetValue())",
       "[\"undefined\",\"undefined\"]"},
      {"{\"rows\":1}", "JSON.stringify(UI.AddDataGrid('k', []).GetValue())", "[]"},
      {"[{\"a\":1}]", "JSON.stringify(UI.AddDataGrid('k', []).GetValue())", "[{\"a\":1}]"},
  };
  for (const auto& c : cases) {
    // The folder outlives start(), so without this a "no file" case would find the "k" of the case
    // before it.
    fs::remove_all(dir_.path() / "script-storage");
    if (c.saved != nullptr) write_state({{"k", json::parse(c.saved)}});
    start();
    EXPECT_EQ(run(c.script), c.expected) << c.script << " over " << (c.saved ? c.saved : "no file");
  }
}

TEST_F(UiValuesTest, ASavedNumberIsSentAsAFloat) {
  // Saved as an integer on purpose: the panel has to turn it into a float.
  write_state({{"speed", 7}});
  start();
  run("UI.AddSlider('speed', 0, 10, 'Speed')");
  // The type is asked for directly because 7 and 7.0 compare equal. The payload must spell the
  // number with a fraction for the parser to make a float of it.
  EXPECT_TRUE(last_tree().at(0).at("value").is_number_float());
}

TEST_F(UiValuesTest, BuildingWritesNothing) {
  // The unrelated entry gives the file a content that any write while building would have to
  // preserve.
  write_state({{"other", 1}});
  const json before = read_state();
  start();
  run("UI.AddToggle('t', 'T'); UI.AddSlider('s', 0, 1, 'S'); UI.AddDataGrid('g', []);"
      "UI.AddHotkeyCapture('h', 'H', 'F8')");
  // The defaults false, 0, [] and "F8" stay in memory; the file does not learn of them by the
  // elements being made.
  EXPECT_EQ(read_state(), before);
  EXPECT_TRUE(events("script-state-changed").empty());
}

TEST_F(UiValuesTest, SetValueStoresPersistsAndPushesWithoutCallingOnChange) {
  start();
  // OnChange is registered before SetValue, so a call made by the script's own change would be
  // counted.
  run("var calls = 0; var t = UI.AddToggle('on', 'On'); t.OnChange(() => calls++); t.SetValue(true)");
  EXPECT_EQ(read_state(), json::parse(R"({"on":true})"));
  // The first update comes from AddToggle. SetValue then reports the state before it pushes the
  // tree.
  EXPECT_EQ(event_order(), (std::vector<std::string>{"script-ui-update", "script-state-changed", "script-ui-update"}));
  auto changed = events("script-state-changed");
  ASSERT_EQ(changed.size(), 1u);
  // The payload pairs the script id with an object from key to new value.
  EXPECT_EQ(json::parse(changed[0].payload), json::parse(std::string(R"([")") + kPanelScriptId + R"(",{"on":true}])"));
  EXPECT_EQ(last_tree().at(0).at("checked"), true);
  EXPECT_EQ(run("calls"), "0");
}

TEST_F(UiValuesTest, WhatSetValueStoresAndGetValueGivesBack) {
  struct Case {
    const char* script;
    const char* expected;
  };
  // GetValue gives back what was stored even if it does not fit the kind, here a text input.
  // Undefined and NaN become null, object keys come back sorted, and a property whose getter
  // throws is left out. Anything with a length is read as a list: a function without parameters
  // gives [], and a missing item gives null. Each GetValue builds a new value, so pushing to the
  // result leaves the stored length at 1. An own "__proto__" key stays an ordinary key, so g.p is
  // undefined and joins as empty text.
  const Case cases[] = {
      {"v.SetValue(); v.GetValue()", "null"},
      {"v.SetValue(NaN); v.GetValue()", "null"},
      {"v.SetValue({b: 1, a: 2}); Object.keys(v.GetValue()).join()", "a,b"},
      {"v.SetValue([1]); const got = v.GetValue(); got.push(2); v.GetValue().length", "1"},
      {"v.SetValue(() => 1); JSON.stringify(v.GetValue())", "[]"},
      {"v.SetValue({length: 2, 0: 'x'}); JSON.stringify(v.GetValue())", "[\"x\",null]"},
      {"v.SetValue({get bad() { throw 1; }, ok: 1}); JSON.stringify(v.GetValue())", "{\"ok\":1}"},
      {"v.SetValue(JSON.parse('{\"__proto__\": {\"p\": 1}}'));"
       " const g = v.GetValue(); [Object.keys(g).join(), g.p, Object.getPrototypeOf(g) === "
       "Object.prototype].join()",
       "__proto__,,true"},
      {"v.SetValue(5); typeof v.GetValue()", "number"},
      // Own properties only: what the prototype carries is no part of the value.
      {"v.SetValue(Object.assign(Object.create({inherited: 1}), {own: 2})); JSON.stringify(v.GetValue())",
       "{\"own\":2}"},
      {"v.SetValue([Object.create({inherited: 1})]); JSON.stringify(v.GetValue())", "[{}]"},
      {"Object.prototype.hasOwnProperty = () => true;"
       " v.SetValue(Object.create({inherited: 1})); JSON.stringify(v.GetValue())",
       "{}"},
  };
  for (const auto& c : cases) {
    // One case replaces Object.prototype.hasOwnProperty, so the context cannot be shared. The file
    // may still hold the last case's "k", which does no harm because each script sets the value
    // before reading it.
    start();
    run("var v = UI.AddTextInput('k', 'K')");
    EXPECT_EQ(run(c.script), c.expected) << c.script;
  }
}

TEST_F(UiValuesTest, ValuesThatCannotBeStoredThrowInsteadOfOverflowing) {
  struct Case {
    const char* script;
    const char* error;
  };
  // The length alone is refused, since these objects have no items at all. 127 arrays around a
  // number are one level too many, and a cycle is found through an inner object too, as in
  // a[1].inner being a.
  const Case cases[] = {
      {"const a = {}; a.self = a; v.SetValue(a)", "contains itself"},
      {"const a = [1]; a.push({inner: a}); v.SetValue(a)", "contains itself"},
      {"let deep = 1; for (let i = 0; i < 127; i++) deep = [deep]; v.SetValue(deep)", "nested deeper than 126"},
      {"v.SetValue({length: 4294967295})", "over the limit of 16777216 items"},
      {"const a = {}; a.self = a; UI.AddDataGrid('g', a)", "contains itself"},
      {"UI.AddDropdown('d', 'D', {length: 4294967295})", "over the limit"},
      {"UI.AddListBox('l', 'L', {length: 1e10})", "over the limit"},
  };
  for (const auto& c : cases) {
    start();
    run("var v = UI.AddTextInput('k', 'K', 'kept')");
    // The error is caught inside the script, so the completion value is its name and message, or
    // "no error" if the value was taken.
    const std::string got =
        run(std::string("try { ") + c.script + "; 'no error' } catch (e) { e.name + ': ' + e.message }");
    EXPECT_NE(got.find(c.error), std::string::npos) << c.script << " gave " << got;
    // rfind from position 0 is a prefix test: the name must be plain Error, not RangeError or
    // TypeError.
    EXPECT_EQ(got.rfind("Error: ", 0), 0u) << got;
    // A refused value leaves the old one in place. "kept" is the builder's default, which was
    // never written to the file, so each case starts from it again.
    EXPECT_EQ(run("v.GetValue()"), "kept") << c.script;
    EXPECT_EQ(panel().elements.size(), 1u) << c.script;  // a refused builder makes nothing
  }
  // Values just inside the bounds are taken.
  start();
  run("var v = UI.AddTextInput('k', 'K')");
  // 126 arrays around the number are the deepest value taken, one fewer than the refused case
  // above.
  EXPECT_EQ(run("let d = 1; for (let i = 0; i < 126; i++) d = [d]; v.SetValue(d); 'ok'"), "ok");
  // read_state() parses the file, so this also shows that the deepest value can be read back.
  EXPECT_TRUE(read_state().contains("k"));
  // The same object twice side by side is not a cycle. Only an object found again inside itself is
  // refused; a shared one is written out at each place.
  EXPECT_EQ(run("const shared = {x: 1}; v.SetValue([shared, shared]); JSON.stringify(v.GetValue())"),
            "[{\"x\":1},{\"x\":1}]");
}

TEST_F(UiValuesTest, BuilderArgumentFailures) {
  start();
  // A symbol has no string conversion, so turning the default or the key into text throws a
  // TypeError that reaches the script.
  EXPECT_EQ(run("try { UI.AddTextInput('k', 'K', Symbol()); 'made' } catch (e) { e.name }"), "TypeError");
  EXPECT_EQ(run("try { UI.AddSlider(Symbol()); 'made' } catch (e) { e.name }"), "TypeError");
  EXPECT_EQ(run("try { UI.AddColorPicker('c', 'C', {toString() { throw new Error('no'); }}); 'made' }"
                " catch (e) { e.message }"),
            "no");
  // The arguments are converted before anything is made: a failing builder leaves no element, uses
  // no number and pushes no tree.
  EXPECT_TRUE(panel().elements.empty());
  EXPECT_EQ(panel().next_id, 0u);
  EXPECT_TRUE(events("script-ui-update").empty());
  // Text areas and hotkey captures differ from the text input above: an initial value that cannot
  // be converted becomes "" and the element is made.
  EXPECT_EQ(run("JSON.stringify(UI.AddTextArea('a', 'A', Symbol()).GetValue())"), "\"\"");
  EXPECT_EQ(run("UI.AddHotkeyCapture('h', 'H', {toString() { throw 1; }}).GetValue() === ''"), "true");
  EXPECT_EQ(run("UI.AddButton('b', 42); typeof UI.AddButton('c')"), "object");
  // Neither 42 nor a missing argument is kept as a click callback, though both buttons exist.
  EXPECT_TRUE(panel().click_callbacks.empty());
}

TEST_F(UiValuesTest, NoDataFolderKeepsValuesInMemoryOnly) {
  start(std::nullopt, false);
  EXPECT_EQ(run("var t = UI.AddToggle('t', 'T'); t.SetValue(true); t.GetValue()"), "true");
  // The panel sends values as text; the toggle takes "false" as its new state even without a file
  // behind it.
  action("t", "false");
  EXPECT_EQ(run("t.GetValue()"), "false");
  // Without a data folder the change is not announced either. A folder that cannot be written is
  // another matter: there the event still goes.
  EXPECT_TRUE(events("script-state-changed").empty());
  EXPECT_FALSE(fs::exists(dir_.path() / "script-storage"));
}

TEST_F(UiValuesTest, AFailedSaveIsLoggedAndTheEventStillGoes) {
  // A file where the storage folder should be: every write of the state file fails.
  std::ofstream(dir_.path() / "script-storage") << "in the way";
  start();
  // The sink has to exist before SetValue, whose warning it is to catch.
  log::CaptureSink sink;
  run("UI.AddToggle('t', 'T').SetValue(true)");
  EXPECT_EQ(events("script-state-changed").size(), 1u);
  auto lines = sink.matching("\"t\" not saved");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_NE(lines[0].message.find("Storage write error"), std::string::npos) << lines[0].message;
  // The storage path is still blocked here, yet a new element can be built and takes its default.
  EXPECT_EQ(run("UI.AddToggle('t2', 'T').GetValue()"), "false");
}

TEST_F(UiValuesTest, InitialStateMerge) {
  struct Case {
    std::optional<json> file;     // before the run; none: no file
    std::optional<json> initial;  // the run's state
    json after;                   // the file after installation; null: no file
  };
  // The merge goes key by key and the file wins: volume stays 10 against the run's 40, while
  // "extra" is added. An empty or absent initial state creates no file, for which read_state()
  // gives null.
  const Case cases[] = {
      {std::nullopt, json{{"volume", 40}}, json{{"volume", 40}}},
      {json{{"volume", 10}}, json{{"volume", 40}}, json{{"volume", 10}}},
      {json{{"volume", 10}}, json{{"volume", 40}, {"extra", "x"}}, json{{"volume", 10}, {"extra", "x"}}},
      {std::nullopt, json::object(), nullptr},
      {std::nullopt, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_.path() / "script-storage");
    if (c.file) write_state(*c.file);
    start(c.initial);
    EXPECT_EQ(read_state(), c.after) << (c.initial ? c.initial->dump() : "none");
    EXPECT_TRUE(events("script-state-changed").empty());
    EXPECT_TRUE(events("script-ui-update").empty());
  }
  // The slider starts at the file's value, not the run's.
  fs::remove_all(dir_.path() / "script-storage");
  write_state({{"volume", 10}});
  start(json{{"volume", 40}});
  EXPECT_EQ(run("UI.AddSlider('volume', 0, 100, 'V').GetValue()"), "10");
}

TEST_F(UiValuesTest, UIAloneMergesWhenStorageDidNot) {
  // Storage's installation normally merges first; the panel's own merge covers a run
  // where it did not (a state file removed between the two).
  start();
  const std::optional<fs::path> dir = dir_.path();
  // A registry of its own makes install_ui build a second panel state, apart from the one start()
  // put in registry_.
  auto registry = std::make_shared<ScriptCallbacks>();
  api::install_ui(context_->get(), harness_.app(), id_, registry, dir, json{{"volume", 40}}, snapshot_, logs_);
  EXPECT_EQ(read_state(), json({{"volume", 40}}));
  EXPECT_NE(registry->ui_state, nullptr);
  // Released while context_ still exists, the same order that the fixture's destructor keeps.
  registry.reset();
}

TEST_F(UiValuesTest, DestroyAndClear) {
  write_state({{"kept", 3}});
  start();
  run("var row = UI.AddRow(r => { r.AddSlider('kept', 0, 9, 'K').OnChange(() => {}); r.AddText('t'); });"
      "var b = UI.AddButton('B', () => {}); var s2 = UI.AddSlider('twin', 0, 1, 'A'); UI.AddSlider('twin', "
      "0, 1, 'B');");
  // Destroying the row takes the values and callbacks of its children from memory, but the file
  // keeps its entry. A new slider with the same key therefore starts at 3 again.
  run("row.Destroy()");
  EXPECT_FALSE(panel().values.contains("kept"));
  EXPECT_FALSE(panel().change_callbacks.contains("kept"));
  EXPECT_EQ(read_state(), json({{"kept", 3}}));
  EXPECT_EQ(run("UI.AddSlider('kept', 0, 9, 'K').GetValue()"), "3");
  // One of two elements sharing a key takes the shared value with it.
  run("s2.Destroy()");
  // Index 1 is the second twin: the button comes first, and the slider made again after the row
  // stands last.
  json twin = last_tree().at(1);
  EXPECT_EQ(twin.at("label"), "B");
  EXPECT_FALSE(twin.contains("value"));
  EXPECT_FALSE(twin.contains("min"));
  // A handle outlives its element.
  EXPECT_EQ(run("s2.Destroy(); s2.Hide(); s2.GetValue()"), "null");
  // The handle still works by key: SetValue stores and saves 4 although its own element is gone.
  EXPECT_EQ(run("s2.SetValue(4); s2.GetValue()"), "4");
  EXPECT_EQ(read_state().at("twin"), 4);
  // Root Clear empties everything; ids go on from the counter.
  const auto counter = panel().next_id;
  // The counter is not reset, because a reused number would let an old handle name a new element.
  run("UI.Clear()");
  EXPECT_EQ(last_tree(), json::array());
  EXPECT_TRUE(panel().values.empty() && panel().click_callbacks.empty() && panel().change_callbacks.empty());
  run("UI.AddText('next')");
  EXPECT_EQ(last_tree().at(0).at("id"), "_n" + std::to_string(counter));
}

TEST_F(UiValuesTest, ClearOnATabLeavesTheTab) {
  start();
  // Clear removes what is inside the tab, including the toggle's value, but neither the tab nor
  // its id.
  run("var tab = UI.AddTabGroup().AddTab('T', t => { t.AddText('x'); t.AddToggle('y', 'Y'); }); tab.Clear()");
  EXPECT_EQ(last_tree(), json::parse(R"([{"type":"TabGroup","id":"_n0","children":[
                                          {"type":"Tab","id":"_n1","label":"T","children":[]}]}])"));
  EXPECT_FALSE(panel().values.contains("y"));
}

TEST_F(UiValuesTest, ElementsOfADestroyedContainerExistButAreNeverShown) {
  start();
  // The row's handle still builds elements after Destroy, but their parent is no longer in the
  // tree, so a walk from the root does not reach them.
  run("var row = UI.AddRow(); row.Destroy(); var orphan = row.AddToggle('o', 'O'); orphan.SetValue(true)");
  EXPECT_EQ(last_tree(), json::array());
  EXPECT_EQ(run("orphan.GetValue()"), "true");
  // The panel reports that it keeps the script alive even though its tree is empty.
  EXPECT_TRUE(panel().keeps_alive());
}

TEST_F(UiValuesTest, AContainerBuildersErrorIsReportedAndTheHandleReturned) {
  start();
  // The error stops the builder function but not the script: AddRow still returns its handle, and
  // the text added before the throw stays in the row.
  EXPECT_EQ(run("var row = UI.AddRow(r => { r.AddText('kept'); throw new Error('oops'); }); typeof row.AddText"),
            "function");
  EXPECT_EQ(last_tree().at(0).at("children").size(), 1u);
  // Columns count from 1, and 62 is the parenthesis after "Error" in the script above. Changing
  // the script text in front of it moves the number.
  EXPECT_EQ(log_messages(), std::vector<std::string>{"Callback error: Error: oops (line 1, column 62)"});
  auto errors = events("script-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(json::parse(errors[0].payload).at(1), "Callback error: Error: oops (line 1, column 62)");
  // The one failure appears three times: as a log entry, as "script-error" and as "script-log".
  EXPECT_EQ(events("script-log").size(), 1u);
}

TEST_F(UiValuesTest, TheHandlesMethodSets) {
  start();
  struct Case {
    const char* handle;
    const char* methods;
  };
  // Object.keys lists methods in the order they were added, so these strings fix the order as well
  // as the names. The root has builders and Clear but cannot be hidden or destroyed; a tab has
  // both sets.
  const Case cases[] = {
      {"UI",
       "AddText,AddButton,AddSlider,AddTextInput,AddToggle,AddDropdown,AddTextArea,AddColorPicker,"
       "AddHotkeyCapture,AddFilePicker,AddDirectoryPicker,AddListBox,AddDataGrid,AddTabGroup,AddRow,"
       "AddColumn,"
       "Clear"},
      {"UI.AddText('t')", "Hide,Show,Destroy"},
      {"UI.AddListBox('l', 'L')", "Hide,Show,Destroy,GetValue,SetValue,OnChange"},
      {"UI.AddHotkeyCapture('h', 'H')", "Hide,Show,Destroy,GetValue,SetValue,OnChange,OnPressed"},
      {"UI.AddDataGrid('g', [])", "Hide,Show,Destroy,GetValue,SetValue,OnRowAction"},
      {"UI.AddTabGroup()", "Hide,Show,Destroy,AddTab"},
      {"UI.AddTabGroup().AddTab('x')",
       "Hide,Show,Destroy,AddText,AddButton,AddSlider,AddTextInput,AddToggle,AddDropdown,AddTextArea,"
       "AddColorPicker,AddHotkeyCapture,AddFilePicker,AddDirectoryPicker,AddListBox,AddDataGrid,AddTabGroup,"
       "AddRow,"
       "AddColumn,Clear"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(std::string("Object.keys(") + c.handle + ").join()"), c.methods);
  // Equal arguments still make two elements with two handles.
  EXPECT_EQ(run("UI.AddText('a') !== UI.AddText('a')"), "true");
  EXPECT_EQ(run("Object.getPrototypeOf(UI.AddText('a')) === Object.prototype"), "true");
}

}  // namespace
}  // namespace vornic::scripting::testing
