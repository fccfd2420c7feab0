// The settings panel's element tree: one object per kind, ids, value members, hidden
// subtrees, and the publication in "script-ui-update" and the snapshot.
#include "scripting/ui/element_tree.h"
#include "ui_test_support.h"

namespace vornic::scripting::testing {
namespace {

// Runs short panel scripts through the installed script API and compares the element tree the
// panel sent with expected JSON. Each test calls start() for a fresh context with no recorded
// events, runs its script, then reads last_tree() or the shared snapshot. Objects compare without
// regard to key order, but the order of elements in an array counts. The data folder lasts for one
// test, not for one start(), so a value saved by one script can be found by the next one in the
// same test.
class UiTreeTest : public PanelTest {};

TEST_F(UiTreeTest, EachKindsElementObject) {
  struct Case {
    const char* script;
    const char* object;  // the first root element
  };
  // Elements without a key of their own are named from a counter, here "_n0". Numbers that are
  // missing, not numeric or infinite become null: AddSlider('s', 'a', Infinity, 'L') has neither
  // min nor max. A value of the wrong type is shown as the kind's default, so SetValue('yes')
  // leaves a toggle unchecked and SetValue(3) gives a text input "".
  const Case cases[] = {
      {"UI.AddText('hello')", R"({"id":"_n0","label":"hello","type":"Text"})"},
      {"UI.AddText()", R"({"id":"_n0","label":"undefined","type":"Text"})"},
      {"UI.AddText(5)", R"({"id":"_n0","label":"5","type":"Text"})"},
      {"UI.AddButton('Go', () => {})", R"({"id":"_n0","label":"Go","type":"Button"})"},
      {"UI.AddSlider('volume', 0, 100, 'Volume')",
       R"({"id":"volume","label":"Volume","max":100.0,"min":0.0,"type":"Slider","value":0.0})"},
      {"UI.AddSlider('s')", R"({"id":"s","label":"undefined","max":null,"min":null,"type":"Slider","value":null})"},
      {"UI.AddSlider('s', 'a', Infinity, 'L')",
       R"({"id":"s","label":"L","max":null,"min":null,"type":"Slider","value":null})"},
      {"UI.AddTextInput('name', 'Name', 'Alice')",
       R"({"id":"name","label":"Name","type":"TextInput","value":"Alice"})"},
      {"UI.AddToggle('on', 'Enable')", R"({"checked":false,"id":"on","label":"Enable","type":"Toggle"})"},
      {"UI.AddToggle('on', 'Enable').SetValue('yes')",
       R"({"checked":false,"id":"on","label":"Enable","type":"Toggle"})"},
      {"UI.AddTextInput('n', 'N').SetValue(3)", R"({"id":"n","label":"N","type":"TextInput","value":""})"},
      {"UI.AddDropdown('mode', 'Mode', ['Fast', 'Slow'])",
       R"({"id":"mode","label":"Mode","options":["Fast","Slow"],"type":"Dropdown","value":"Fast"})"},
      {"UI.AddDropdown('mode', 'Mode', [])",
       R"({"id":"mode","label":"Mode","options":[],"type":"Dropdown","value":""})"},
      {"UI.AddTextArea('notes', 'Notes')", R"({"id":"notes","label":"Notes","type":"TextArea","value":""})"},
      {"UI.AddColorPicker('bg', 'Background')",
       R"({"id":"bg","label":"Background","type":"ColorPicker","value":"#000000"})"},
      {"UI.AddHotkeyCapture('hk', 'Key', 'F8')", R"({"id":"hk","label":"Key","type":"HotkeyCapture","value":"F8"})"},
      {"UI.AddFilePicker('img', 'Image', {filters: ['png', 'jpg']})",
       R"({"filters":["png","jpg"],"id":"img","label":"Image","type":"FilePicker","value":""})"},
      {"UI.AddFilePicker('img', 'Image', {filters: []})",
       R"({"id":"img","label":"Image","type":"FilePicker","value":""})"},
      {"UI.AddDirectoryPicker('dir', 'Out', {filters: ['x']})",
       R"({"id":"dir","isDirectory":true,"label":"Out","type":"FilePicker","value":""})"},
      {"UI.AddListBox('tags', 'Tags', ['alpha', 'beta'])",
       R"({"id":"tags","label":"Tags","type":"ListBox","value":["alpha","beta"]})"},
      {"UI.AddDataGrid('items', [{key: 'name', title: 'Name', type: 'text'}])",
       R"({"columns":[{"key":"name","title":"Name","type":"text"}],"id":"items","type":"DataGrid","value":[]})"},
      {"UI.AddRow()", R"({"children":[],"id":"_n0","type":"Row"})"},
      {"UI.AddColumn('not a function')", R"({"children":[],"id":"_n0","type":"Column"})"},
      {"UI.AddTabGroup()", R"({"children":[],"id":"_n0","type":"TabGroup"})"},
  };
  for (const auto& c : cases) {
    // The new context restarts the id counter, which is why each unkeyed case can expect "_n0".
    start();
    run(c.script);
    json tree = last_tree();
    // last_tree() is null when nothing was pushed, and at(0) on null would throw without naming
    // the script.
    ASSERT_TRUE(tree.is_array()) << c.script;
    // The comparison takes 0 and 0.0 as equal, so it says nothing about the number type sent.
    EXPECT_EQ(tree.at(0), json::parse(c.object)) << c.script;
  }
}

TEST_F(UiTreeTest, NestedIdsChildrenAndTheSnapshot) {
  start();
  EXPECT_EQ(run("typeof UI.AddText"), "function");
  EXPECT_TRUE(events("script-ui-update").empty());  // nothing pushed before a builder
  // The snapshot is an empty array from the start, while last_tree() is null until the first push.
  EXPECT_EQ(snapshot(), json::array());
  // Builder functions run inside AddTab and AddRow, so numbers are given depth first: group 0,
  // Main 1, text 2, row 3, button 4, and only then Other 5.
  run("const tabs = UI.AddTabGroup();"
      "tabs.AddTab('Main', t => { t.AddText('in main'); t.AddRow(r => r.AddButton('B', () => {})); });"
      "tabs.AddTab('Other');"
      "UI.AddSlider('volume', 0, 10, 'V');");
  const json expected = json::parse(R"([
    {"type":"TabGroup","id":"_n0","children":[
      {"type":"Tab","id":"_n1","label":"Main","children":[
        {"type":"Text","id":"_n2","label":"in main"},
        {"type":"Row","id":"_n3","children":[{"type":"Button","id":"_n4","label":"B"}]}]},
      {"type":"Tab","id":"_n5","label":"Other","children":[]}]},
    {"type":"Slider","id":"volume","label":"V","min":0.0,"max":10.0,"value":0.0}])");
  EXPECT_EQ(last_tree(), expected);
  EXPECT_EQ(snapshot(), expected);
  // The payload is an array of script id and tree. Seven pushes answer to seven elements: group,
  // text, button, row, Main, Other and slider, in that order.
  auto update = json::parse(events("script-ui-update").back().payload);
  EXPECT_EQ(update.at(0), kPanelScriptId);
  // A container's builder function runs before the container's one push.
  EXPECT_EQ(events("script-ui-update").size(), 7u);
}

TEST_F(UiTreeTest, HidingARowTakesItsSubtreeAndShowingBringsItBackInOrder) {
  start();
  run("UI.AddText('before');"
      "var row = UI.AddRow(r => { r.AddText('a'); r.AddToggle('t', 'T'); r.AddText('b'); });"
      "UI.AddText('after');");
  const json shown = last_tree();
  // "after" is "_n5" because the toggle takes a number too, although it is shown under its key:
  // before 0, row 1, a 2, toggle 3, b 4.
  run("row.Hide()");
  EXPECT_EQ(last_tree(), json::parse(R"([{"type":"Text","id":"_n0","label":"before"},
                                         {"type":"Text","id":"_n5","label":"after"}])"));
  run("row.Show()");
  EXPECT_EQ(last_tree(), shown);
}

TEST_F(UiTreeTest, ElementsSharingAnIdShowOneValue) {
  start();
  // Values are held by id, so setting B's value checks A as well.
  run("UI.AddToggle('same', 'A'); UI.AddToggle('same', 'B').SetValue(true)");
  EXPECT_EQ(last_tree(), json::parse(R"([{"type":"Toggle","id":"same","label":"A","checked":true},
                                         {"type":"Toggle","id":"same","label":"B","checked":true}])"));
}

TEST_F(UiTreeTest, RemovingAnElementKeepsTheOrderOfTheRest) {
  start();
  // The first of four is removed because moving the last element into the gap would then show, as
  // D, B, C.
  run("var a = UI.AddText('A'); UI.AddText('B'); UI.AddText('C'); UI.AddText('D'); a.Destroy()");
  std::vector<std::string> labels;
  for (const auto& e : last_tree()) labels.push_back(e.at("label"));
  EXPECT_EQ(labels, (std::vector<std::string>{"B", "C", "D"}));
}

TEST_F(UiTreeTest, ElementObjectOfAnUnknownIdIsNull) {
  start();
  run("UI.AddText('x')");
  EXPECT_TRUE(ui_element_to_json(panel(), "_n9").is_null());
  // Ids are matched as text: "_n00" is not another spelling of "_n0".
  EXPECT_TRUE(ui_element_to_json(panel(), "_n00").is_null());
  EXPECT_EQ(ui_element_to_json(panel(), "_n0").at("label"), "x");
}

TEST_F(UiTreeTest, APoisonedSnapshotKeepsItsContentAndTheEventStillGoes) {
  start();
  run("UI.AddText('first')");
  try {
    // The guard must still be held when the exception leaves the block; unwinding past it is what
    // poisons the lock.
    auto guard = lock_or_recover(*snapshot_, kUiSnapshotLock);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  run("UI.AddText('second')");
  EXPECT_EQ(last_tree().size(), 2u);
  // lock_or_recover reads the list in spite of the poisoning. It still holds one element, while
  // the event above carried two.
  auto kept = lock_or_recover(*snapshot_, kUiSnapshotLock);
  EXPECT_EQ(kept->size(), 1u);
}

}  // namespace
}  // namespace vornic::scripting::testing
