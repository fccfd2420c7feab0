/*
 * Pins down how hotkey bindings are read from JSON and written back. The readers are fed tables of
 * inputs and must give either the expected record or an exact error message, which also fixes the
 * order in which members are checked. The writers have two forms, a text with members in declared
 * order and a JSON value that sorts them, and both must hold the same data and read back to the
 * same binding. A few sample records and JSON fragments are shared by these tests.
 */
#include "records/binding.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vornic::records {
namespace {

using json = nlohmann::json;

// A binding with every kind of member, for the writers.
StructuredHotkeyBindingData sample_binding() {
  // Each list has one entry without a device and one with, so both the null and the string form
  // are written. The quote in the last device id makes the writer escape it.
  StructuredHotkeyBindingData b;
  b.version = 7;
  b.display = "LCtrl+A";
  b.modifier_flags = MOD_CTRL | MOD_LCTRL;
  b.modifiers = {{"LCtrl", 29, 0xA2, 0, 0, std::nullopt}, {"Shift", 42, 0x10, 1, 3, "kbd"}};
  b.trigger.display = "A";
  b.trigger.data = std::vector<KeyEventData>{{30, 65, 0, 0, std::nullopt}, {31, 83, 1, 2, "k\"2"}};
  return b;
}

HotkeyTrigger hid_trigger() {
  HotkeyTrigger t;
  t.display = "Pedal";
  // The backslashes in the device id must each come out doubled in JSON.
  t.data = HidTriggerData{0xFF00, 1, {0, 10, 255}, "00 0A FF", std::nullopt, "\\\\?\\hid#vid"};
  return t;
}

// A member without braces around it, to be joined to others and passed to binding_with. The key is
// in array form: scan code, virtual key and flags, with the later elements left to their defaults.
constexpr const char* MINIMAL_TRIGGER = R"("trigger":{"kind":"keyboard","display":"A","data":[[30,65,0]]})";

// `members` must be one or more members separated by commas, without outer braces, and must not
// repeat `display`.
json binding_with(const std::string& members) { return json::parse("{\"display\":\"A\"," + members + "}"); }

// Without a `trigger` member, or when the input is no object, the answer is one general message.
// Once `trigger` is there, even as null, the errors name the exact problem. The JSON library keeps
// object members sorted, so the first error follows byte order and not the order of the input:
// `version` 300 beside an empty trigger reports the trigger's missing `kind`. Rows with an empty
// trigger rely on this, since their own fault must be met before it.
TEST(ReadStructuredBinding, Cases) {
  struct Case {
    std::string input;
    const char* error;  // "" when it reads
  } cases[] = {
      {R"("Ctrl+Shift+A")", "invalid hotkey binding payload"},
      {R"({})", "invalid hotkey binding payload"},
      {R"({"display":"A"})", "invalid hotkey binding payload"},
      {R"(null)", "invalid hotkey binding payload"},
      {R"([{"trigger":1}])", "invalid hotkey binding payload"},
      {R"({"trigger":{"kind":"keyboard","display":"A","data":[]}})", "missing field `display`"},
      {R"({"display":"A","trigger":null})", "invalid type: null, expected internally tagged enum HotkeyTrigger"},
      {R"({"display":"A","version":256,"trigger":{"kind":"mouse","display":"M","data":[0,0,0,0,0]}})",
       "invalid value: integer `256`, expected u8"},
      {R"({"display":"A","version":-1,"trigger":{"kind":"mouse","display":"M","data":[0,0,0,0,0]}})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"display":"A","version":1.5,"trigger":{"kind":"mouse","display":"M","data":[0,0,0,0,0]}})",
       "invalid type: floating point `1.5`, expected u8"},
      {R"({"display":"A","version":null,"trigger":{"kind":"mouse","display":"M","data":[0,0,0,0,0]}})",
       "invalid type: null, expected u8"},
      {R"({"display":"A","modifiers":null,"trigger":{}})", "invalid type: null, expected a sequence"},
      {R"({"display":"A","modifier_flags":null,"trigger":{}})", "invalid type: null, expected u16"},
      {R"({"display":"A","modifier_flags":65536,"trigger":{}})", "invalid value: integer `65536`, expected u16"},
      {R"({"display":null,"trigger":{}})", "invalid type: null, expected a string"},
      // Members in byte order: `display` < `modifiers` < `trigger`.
      {R"({"trigger":{},"modifiers":7,"display":1})", "invalid type: integer `1`, expected a string"},
      {R"({"trigger":{},"modifiers":7,"display":"A"})", "invalid type: integer `7`, expected a sequence"},
      // `trigger` sorts before `version`, so a bad trigger is the error met first.
      {R"({"version":300,"trigger":{},"display":"A"})", "missing field `kind`"},
      {R"({"display":"A","trigger":{"kind":"keyboard","display":"A","data":[[30,65,0]]}})", ""},
  };
  for (const auto& c : cases) {
    auto result = read_structured_binding(json::parse(c.input));
    if (*c.error == '\0') {
      EXPECT_TRUE(result.ok()) << c.input << " -> " << result.error();
    } else {
      // Asserted, not expected, because the error is read next and exists only for a failed
      // result. It ends the whole test, so later rows do not run.
      ASSERT_FALSE(result.ok()) << c.input;
      EXPECT_EQ(result.error(), c.error) << c.input;
    }
  }
}

// Members that are left out get defaults, whereas an explicit null for `version`, `modifiers` or
// `modifier_flags` is an error in the table above.
TEST(ReadStructuredBinding, Defaults) {
  auto b = read_structured_binding(binding_with(MINIMAL_TRIGGER));
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b->version, 1);
  EXPECT_EQ(b->modifier_flags, 0);
  EXPECT_TRUE(b->modifiers.empty());
  // keys() gives a pointer to test before use, as the trigger may hold mouse or HID data instead.
  ASSERT_NE(b->trigger.keys(), nullptr);
  EXPECT_EQ(b->trigger.keys()->size(), 1u);

  auto seven =
      read_structured_binding(binding_with(std::string(R"("version":7,"modifier_flags":65535,)") + MINIMAL_TRIGGER));
  ASSERT_TRUE(seven.ok()) << seven.error();
  EXPECT_EQ(seven->version, 7);
  EXPECT_EQ(seven->modifier_flags, 0xFFFF);  // undefined bits are kept
  // rfind from position 0 can match only at the start, so this is a test for a prefix.
  EXPECT_EQ(to_text(*seven).rfind(R"({"version":7,)", 0), 0u);
}

// Unknown members sit in the binding, a modifier, the trigger and the HID data. Their values are
// of several types, null and an object among them, and none may cause an error.
TEST(ReadStructuredBinding, UndeclaredMembersAreSkippedAtEveryLevel) {
  auto b = read_structured_binding(json::parse(R"({
    "display":"A", "zzz":{"bad":true}, "aaa":null,
    "modifiers":[{"display":"LCtrl","scan_code":29,"virtual_key":162,"flags":0,"side":"left"}],
    "trigger":{"kind":"hid","display":"P","extra":1,
               "data":{"usage_page":65280,"usage":1,"raw_data":[1],"raw_hex":"01","vendor":5}}})"));
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(b->modifiers.at(0).display, "LCtrl");
  ASSERT_NE(b->trigger.hid(), nullptr);
  // 65280 in the input is 0xFF00.
  EXPECT_EQ(b->trigger.hid()->usage_page, 0xFF00);
}

// A modifier reads from an object or from an array in declared order. The last two elements,
// `delay` and `device_id`, may be left out, so four to six elements read; three fail, with a
// message that still speaks of six. Null is accepted for `device_id` but not for `delay`. With
// several members missing, the first in declared order is named: lacking both `scan_code` and
// `flags` reports `scan_code`.
TEST(HotkeyModifierData, Reading) {
  struct Case {
    const char* input;
    // Empty means that reading must fail with `error`; otherwise `error` is not looked at.
    std::optional<HotkeyModifierData> expected;
    const char* error;
  } cases[] = {
      {R"({"display":"LCtrl","scan_code":29,"virtual_key":162,"flags":0})",
       HotkeyModifierData{"LCtrl", 29, 162, 0, 0, std::nullopt}, ""},
      {R"({"display":"LCtrl","scan_code":29,"virtual_key":162,"flags":0,"delay":4,"device_id":null})",
       HotkeyModifierData{"LCtrl", 29, 162, 0, 4, std::nullopt}, ""},
      {R"(["LCtrl",29,162,0])", HotkeyModifierData{"LCtrl", 29, 162, 0, 0, std::nullopt}, ""},
      {R"(["LCtrl",29,162,0,1,"d"])", HotkeyModifierData{"LCtrl", 29, 162, 0, 1, "d"}, ""},
      {R"(["LCtrl",29,162])", std::nullopt, "invalid length 3, expected struct HotkeyModifierData with 6 elements"},
      {R"(["LCtrl",29,162,0,1,"d",7])", std::nullopt, "invalid length 7, expected fewer elements in array"},
      {R"({"scan_code":29,"virtual_key":162,"flags":0})", std::nullopt, "missing field `display`"},
      {R"({"display":"L","virtual_key":162})", std::nullopt, "missing field `scan_code`"},
      {R"({"display":"L","scan_code":1,"flags":0})", std::nullopt, "missing field `virtual_key`"},
      {R"({"display":"L","scan_code":1,"virtual_key":1})", std::nullopt, "missing field `flags`"},
      {R"({"display":"L","scan_code":1,"virtual_key":1,"flags":0,"delay":null})", std::nullopt,
       "invalid type: null, expected u64"},
      {R"("LCtrl")", std::nullopt, "invalid type: string \"LCtrl\", expected struct HotkeyModifierData"},
  };
  for (const auto& c : cases) {
    auto result = read_hotkey_modifier(json::parse(c.input));
    if (c.expected) {
      ASSERT_TRUE(result.ok()) << c.input << " -> " << result.error();
      EXPECT_EQ(*result, *c.expected) << c.input;
    } else {
      ASSERT_FALSE(result.ok()) << c.input;
      EXPECT_EQ(result.error(), c.error) << c.input;
    }
  }
  // Inside a binding, a bad entry fails the whole binding.
  auto b =
      read_structured_binding(binding_with(std::string(R"("modifiers":[["L",1,2,3],["R",1,2]],)") + MINIMAL_TRIGGER));
  // The first entry is good and the second is one element short: no binding with a partial list
  // comes back, and the entry's message is passed on unchanged.
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "invalid length 3, expected struct HotkeyModifierData with 6 elements");
}

// The input stops after `flags`, yet both forms write `delay` as 0 and `device_id` as null. Only
// the order differs: declared in the text, alphabetical in the value.
TEST(HotkeyModifierData, DefaultsAreWrittenOut) {
  auto m = read_hotkey_modifier(json::parse(R"(["LCtrl",29,162,0])"));
  ASSERT_TRUE(m.ok());
  std::string text;
  write_text(text, *m);
  EXPECT_EQ(text, R"({"display":"LCtrl","scan_code":29,"virtual_key":162,"flags":0,"delay":0,"device_id":null})");
  EXPECT_EQ(modifiers_to_value({*m}).dump(),
            R"([{"delay":0,"device_id":null,"display":"LCtrl","flags":0,"scan_code":29,"virtual_key":162}])");
}

// `kind` picks how `data` is read, wherever it stands in an object; in an array it must come
// first. Lengths in the array errors leave the kind out: ["hid","P"] is length 1, and a mouse
// trigger with one element too many is length 3. After the kind, object members are again checked
// in byte order, so a mouse trigger with both `display` and `data` wrong reports `data`. Kind
// names are case-sensitive, and an empty key list is accepted.
TEST(HotkeyTrigger, Reading) {
  struct Case {
    const char* input;
    const char* error;  // "" when it reads
    // Compared only for rows that read; the error rows fill it with {}.
    HotkeyTriggerKind kind;
  } cases[] = {
      {R"({"data":[[30,65,0]],"display":"A","kind":"keyboard"})", "", HotkeyTriggerKind::Keyboard},
      {R"({"kind":"keyboard","display":"none","data":[]})", "", HotkeyTriggerKind::Keyboard},
      {R"({"kind":"mouse","display":"Wheel up","data":{"button_flags":1024,"button_data":120,"mouse_flags":0,"x":0,"y":0}})",
       "", HotkeyTriggerKind::Mouse},
      {R"(["hid","Pedal",{"usage_page":65280,"usage":1,"raw_data":[1,2],"raw_hex":"01 02"}])", "",
       HotkeyTriggerKind::Hid},
      {R"(["mouse","M",[1,0,0,0,0]])", "", HotkeyTriggerKind::Mouse},
      {R"({"kind":"Keyboard","display":"A","data":[]})",
       "unknown variant `Keyboard`, expected one of `keyboard`, `mouse`, `hid`",
       {}},
      {R"({"kind":5,"display":"A","data":[]})", "invalid type: integer `5`, expected variant identifier", {}},
      {R"({"display":"A","data":[]})", "missing field `kind`", {}},
      {R"([])", "missing field `kind`", {}},
      {R"({"kind":"keyboard","display":"A","data":{"scan_code":30,"virtual_key":65,"flags":0}})",
       "invalid type: map, expected a sequence",
       {}},
      {R"({"kind":"keyboard","display":"A","data":[{"scan_code":30,"virtual_key":65,"flags":0},{"scan_code":30}]})",
       "missing field `virtual_key`",
       {}},
      {R"({"kind":"keyboard","data":[]})", "missing field `display`", {}},
      {R"({"kind":"mouse","display":"M"})", "missing field `data`", {}},
      {R"({"kind":"mouse","display":7,"data":7})", "invalid type: integer `7`, expected struct MouseEventData", {}},
      {R"(["keyboard"])", "invalid length 0, expected struct variant HotkeyTrigger::keyboard with 2 elements", {}},
      {R"(["hid","P"])", "invalid length 1, expected struct variant HotkeyTrigger::hid with 2 elements", {}},
      {R"(["mouse","M",[1,0,0,0,0],3])", "invalid length 3, expected 2 elements in sequence", {}},
      {R"("keyboard")", "invalid type: string \"keyboard\", expected internally tagged enum HotkeyTrigger", {}},
  };
  for (const auto& c : cases) {
    auto result = read_hotkey_trigger(json::parse(c.input));
    if (*c.error == '\0') {
      ASSERT_TRUE(result.ok()) << c.input << " -> " << result.error();
      EXPECT_EQ(result->kind(), c.kind) << c.input;
    } else {
      ASSERT_FALSE(result.ok()) << c.input;
      EXPECT_EQ(result.error(), c.error) << c.input;
    }
  }
}

// The two optional strings come last, so an array of four elements reads and one of three does
// not. Each raw byte must be an integer from 0 to 255: 256, -1 and null are all refused. An array
// that is too long is worded differently here than for a modifier, and as messages are compared
// whole, the two wordings must not be merged.
TEST(HidTriggerData, Reading) {
  struct Case {
    const char* input;
    std::optional<HidTriggerData> expected;
    const char* error;
  } cases[] = {
      {R"({"usage_page":65280,"usage":1,"raw_data":[0,255],"raw_hex":"00 FF","product_name":null})",
       HidTriggerData{65280, 1, {0, 255}, "00 FF", std::nullopt, std::nullopt}, ""},
      {R"([12,1,[],"",  "Pad","dev"])", HidTriggerData{12, 1, {}, "", "Pad", "dev"}, ""},
      {R"([12,1,[7],"07"])", HidTriggerData{12, 1, {7}, "07", std::nullopt, std::nullopt}, ""},
      {R"([12,1,[7]])", std::nullopt, "invalid length 3, expected struct HidTriggerData with 6 elements"},
      {R"([12,1,[7],"07",null,null,0])", std::nullopt, "invalid length 7, expected 6 elements in sequence"},
      {R"({"usage_page":1,"usage":1,"raw_data":"00 FF","raw_hex":"00 FF"})", std::nullopt,
       "invalid type: string \"00 FF\", expected a sequence"},
      {R"({"usage_page":1,"usage":1,"raw_data":[0,256],"raw_hex":"00"})", std::nullopt,
       "invalid value: integer `256`, expected u8"},
      {R"({"usage_page":1,"usage":1,"raw_data":[-1],"raw_hex":"00"})", std::nullopt,
       "invalid value: integer `-1`, expected u8"},
      {R"({"usage_page":1,"usage":1,"raw_data":[null],"raw_hex":"00"})", std::nullopt,
       "invalid type: null, expected u8"},
      {R"({"usage_page":65536,"usage":1,"raw_data":[],"raw_hex":""})", std::nullopt,
       "invalid value: integer `65536`, expected u16"},
      {R"({"usage":1,"raw_hex":"00"})", std::nullopt, "missing field `usage_page`"},
      {R"({"usage_page":1,"raw_hex":"00"})", std::nullopt, "missing field `usage`"},
      {R"({"usage_page":1,"usage":1,"raw_hex":"00"})", std::nullopt, "missing field `raw_data`"},
      {R"({"usage_page":1,"usage":1,"raw_data":[]})", std::nullopt, "missing field `raw_hex`"},
      {R"({"usage_page":1,"usage":1,"raw_data":[],"raw_hex":"","product_name":5})", std::nullopt,
       "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto result = read_hid_trigger_data(json::parse(c.input));
    if (c.expected) {
      ASSERT_TRUE(result.ok()) << c.input << " -> " << result.error();
      // Compares the whole record, so the defaults of omitted members are checked as well.
      EXPECT_EQ(*result, *c.expected) << c.input;
    } else {
      ASSERT_FALSE(result.ok()) << c.input;
      EXPECT_EQ(result.error(), c.error) << c.input;
    }
  }
}

// Spells out the exact bytes: no spaces, members in declared order, absent devices as null.
// Numbers are decimal whatever the source used, so 0xA2 appears as 162 and the two modifier flags
// together as 17. A change to the order of members shows here even when the JSON would still mean
// the same.
TEST(BindingWriters, TextFormIsCompactAndInDeclaredOrder) {
  EXPECT_EQ(to_text(sample_binding()),
            R"({"version":7,"display":"LCtrl+A","modifier_flags":17,"modifiers":[)"
            R"({"display":"LCtrl","scan_code":29,"virtual_key":162,"flags":0,"delay":0,"device_id":null},)"
            R"({"display":"Shift","scan_code":42,"virtual_key":16,"flags":1,"delay":3,"device_id":"kbd"}],)"
            R"("trigger":{"kind":"keyboard","display":"A","data":[)"
            R"({"scan_code":30,"virtual_key":65,"flags":0,"delay":0,"device_id":null},)"
            R"({"scan_code":31,"virtual_key":83,"flags":1,"delay":2,"device_id":"k\"2"}]}})");
  std::string hid;
  write_text(hid, hid_trigger());
  // In this raw string the backslashes are the literal output: the two that open the device id are
  // written as four.
  EXPECT_EQ(hid, R"({"kind":"hid","display":"Pedal","data":{"usage_page":65280,"usage":1,"raw_data":[0,10,255],)"
                 R"("raw_hex":"00 0A FF","product_name":null,"device_id":"\\\\?\\hid#vid"}})");
}

// Runs one binding of each trigger kind through both writers and back through the reader.
TEST(BindingWriters, ValueFormPrintsTheSameMembersInKeyOrder) {
  StructuredHotkeyBindingData mouse_binding;
  mouse_binding.display = "Wheel down";
  mouse_binding.trigger.display = "Wheel";
  // A wheel turn downwards: the negative amount checks that the sign survives both forms.
  mouse_binding.trigger.data = MouseEventData{1024, -120, 0, 0, 0, std::nullopt};
  StructuredHotkeyBindingData hid_binding;
  hid_binding.display = "Pedal";
  hid_binding.trigger = hid_trigger();
  for (const auto& binding : {sample_binding(), mouse_binding, hid_binding}) {
    const std::string text = to_text(binding);
    const json value = binding_to_value(binding);
    // Comparing parsed values ignores the order of members, so this checks content alone; the two
    // prefix checks after it cover the order.
    EXPECT_EQ(json::parse(text), value) << text;
    // The value itself prints with sorted keys; the text keeps declared order.
    EXPECT_EQ(value.dump().rfind(R"({"display":)", 0), 0u);
    EXPECT_EQ(text.rfind(R"({"version":)", 0), 0u);
    // And both read back to the binding.
    auto again = read_structured_binding(value);
    ASSERT_TRUE(again.ok()) << again.error();
    // Nothing may be lost or defaulted on the way, as the comparison is with the binding that was
    // written.
    EXPECT_EQ(*again, binding);
  }
  // Sorting reaches nested objects too: `data` comes before `display` and `kind`, and its own
  // members are in order as well.
  EXPECT_EQ(binding_to_value(hid_binding)["trigger"].dump(),
            R"({"data":{"device_id":"\\\\?\\hid#vid","product_name":null,"raw_data":[0,10,255],)"
            R"("raw_hex":"00 0A FF","usage":1,"usage_page":65280},"display":"Pedal","kind":"hid"})");
}

TEST(BindingWriters, BrokenUtf8IsReplacedAlikeInBothForms) {
  StructuredHotkeyBindingData binding = sample_binding();
  // Five bytes of "Ctrl+" and the first two of a three-byte character make the length 7.
  binding.display = std::string("Ctrl+\xE2\x82", 7);  // truncated sequence
  const json value = binding_to_value(binding);
  std::string printed;
  // dump() throws on invalid UTF-8 by default, so the replacement has to happen while the value is
  // built, not when it is printed.
  EXPECT_NO_THROW(printed = value.dump());
  // The two stray bytes together become one replacement character, U+FFFD, not one each.
  EXPECT_EQ(value["display"], "Ctrl+\xEF\xBF\xBD");
  // The text writer must replace them in the same way, or the same binding would read back with a
  // different name depending on the form.
  EXPECT_EQ(json::parse(to_text(binding)), value);
}

}  // namespace
}  // namespace vornic::records
