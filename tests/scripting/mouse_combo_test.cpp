// Mouse-button combination texts: modifiers, button names and their aliases, error texts.
#include "scripting/api/mouse_combo.h"

#include <gtest/gtest.h>

namespace vornic::scripting::api {
namespace {

// Flattens either outcome of the parser into one line, so a table row can state success and
// failure alike as text. A good combo shows both flags of its button, the modifier mask and, when
// set, the alias marker; a failed one shows the message behind "error: ".
std::string describe_combo(const MouseComboResult& r) {
  if (const auto* error = std::get_if<std::string>(&r)) return "error: " + *error;
  const auto& c = std::get<ParsedMouseCombo>(r);
  char buf[96];
  std::snprintf(buf, sizeof buf, "down 0x%04X up 0x%04X mods 0x%03X%s", c.down_flag, c.up_flag, c.modifiers,
                c.deprecated_alias ? " deprecated" : "");
  return buf;
}

TEST(ParseMouseCombo, ButtonsModifiersAndErrors) {
  // An empty button name leaves nothing between the colon and this tail, so "Shift+" reads
  // "Unknown mouse button: . Use LButton, ...".
  const std::string tail = ". Use LButton, RButton, MButton, XButton1, or XButton2.";
  struct Case {
    const char* text;
    std::string want;
  };
  // Modifiers are OR-ed into one mask, so a repeat changes nothing: Ctrl+Ctrl stays 0x001. Ctrl is
  // 0x001, Shift 0x002 and Alt 0x004, while Win, Meta and Super share 0x008, which makes
  // Control+Win+Meta+Super 0x009. Names with a side have bits of their own: LCtrl+RCtrl gives
  // 0x030, and all eight together fill 0xFF0. The last piece is always read as the button, so a
  // lone modifier piece that is empty or unknown fails under a different message.
  const Case cases[] = {
      {"LButton", "down 0x0001 up 0x0002 mods 0x000"},
      {"lbutton", "down 0x0001 up 0x0002 mods 0x000"},
      {"LEFTBUTTON", "down 0x0001 up 0x0002 mods 0x000"},
      {"RButton", "down 0x0004 up 0x0008 mods 0x000"},
      {"RightButton", "down 0x0004 up 0x0008 mods 0x000"},
      {"MButton", "down 0x0010 up 0x0020 mods 0x000"},
      {"MiddleButton", "down 0x0010 up 0x0020 mods 0x000"},
      {"XButton1", "down 0x0040 up 0x0080 mods 0x000"},
      {"Mouse4", "down 0x0040 up 0x0080 mods 0x000"},
      {"MOUSE4", "down 0x0040 up 0x0080 mods 0x000"},
      {"XButton2", "down 0x0100 up 0x0200 mods 0x000"},
      {"Mouse5", "down 0x0100 up 0x0200 mods 0x000"},
      {"LeftClick", "down 0x0001 up 0x0002 mods 0x000 deprecated"},
      {"rightclick", "down 0x0004 up 0x0008 mods 0x000 deprecated"},
      {"MiddleClick", "down 0x0010 up 0x0020 mods 0x000 deprecated"},
      {"Shift+LButton", "down 0x0001 up 0x0002 mods 0x002"},
      {" ctrl + alt + xbutton2 ", "down 0x0100 up 0x0200 mods 0x005"},
      {"\u00A0Ctrl\u3000+\tRButton\u2003", "down 0x0004 up 0x0008 mods 0x001"},  // Unicode blanks trimmed
      {"LCtrl+RCtrl+MButton", "down 0x0010 up 0x0020 mods 0x030"},
      {"Ctrl+Ctrl+MButton", "down 0x0010 up 0x0020 mods 0x001"},
      {"Control+Win+Meta+Super+LButton", "down 0x0001 up 0x0002 mods 0x009"},
      {"LControl+RControl+LShift+RShift+LAlt+RAlt+LWin+RWin+LButton", "down 0x0001 up 0x0002 mods 0xFF0"},
      {"", "error: Empty mouse combo"},
      {" \t ", "error: Empty mouse combo"},
      {"Shift+", "error: Unknown mouse button: " + tail},
      {"+LButton", "error: Unknown modifier: "},
      {"Shift++LButton", "error: Unknown modifier: "},
      {"Fn+LButton", "error: Unknown modifier: Fn"},
      {" Fn +Bogus", "error: Unknown modifier: Fn"},  // the first bad piece wins
      {"Shift+Button6", "error: Unknown mouse button: Button6" + tail},
      {"undefined", "error: Unknown mouse button: undefined" + tail},
      {"L Button", "error: Unknown mouse button: L Button" + tail},
      {"\u0130Button", "error: Unknown mouse button: \u0130Button" + tail},  // only ASCII letters fold
  };
  // The input is quoted in the failure text so that rows made of blanks, or of nothing, can still
  // be told apart.
  for (const auto& c : cases) EXPECT_EQ(describe_combo(parse_mouse_combo(c.text)), c.want) << '"' << c.text << '"';
}

}  // namespace
}  // namespace vornic::scripting::api
