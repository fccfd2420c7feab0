#include "records/input.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vornic::records {
namespace {

using json = nlohmann::json;

KeyEventData key(uint32_t scan, uint16_t vk, uint32_t flags, uint64_t delay = 0,
                 std::optional<std::string> device = std::nullopt) {
  return {scan, vk, flags, delay, std::move(device)};
}

MouseEventData mouse(uint32_t buttons, int32_t data, uint32_t mflags, int32_t x, int32_t y,
                     std::optional<std::string> device = std::nullopt) {
  return {buttons, data, mflags, x, y, std::move(device)};
}

template <class T>
void expect_reads(const Result<T>& result, const T& expected, const std::string& input) {
  ASSERT_TRUE(result.ok()) << input << " -> " << result.error();
  EXPECT_EQ(*result, expected) << input;
}

template <class T>
void expect_fails(const Result<T>& result, const std::string& error, const std::string& input) {
  ASSERT_FALSE(result.ok()) << input << " read although it should fail with: " << error;
  EXPECT_EQ(result.error(), error) << input;
}

struct KeyCase {
  const char* input;
  std::optional<KeyEventData> expected;  // none: fails with `error`
  const char* error;
};

TEST(KeyEventData, Reading) {
  const KeyCase cases[] = {
      // Object form, defaults and null rules.
      {R"({"scan_code":30,"virtual_key":65,"flags":1,"delay":5,"device_id":"\\\\?\\HID#1"})",
       key(30, 65, 1, 5, "\\\\?\\HID#1"), ""},
      {R"({"scan_code":30,"virtual_key":65,"flags":0})", key(30, 65, 0), ""},
      {R"({"scan_code":30,"virtual_key":65,"flags":0,"device_id":null})", key(30, 65, 0), ""},
      {R"({"repeat":true,"flags":128,"virtual_key":65,"scan_code":30})", key(30, 65, 128), ""},
      {R"({"scan_code":30,"virtual_key":65,"flags":0,"delay":null})", std::nullopt, "invalid type: null, expected u64"},
      {R"({"scan_code":30,"virtual_key":65,"flags":0,"device_id":7})", std::nullopt,
       "invalid type: integer `7`, expected a string"},
      // Number rules.
      {R"({"scan_code":4294967295,"virtual_key":65535,"flags":4294967295,"delay":18446744073709551615})",
       key(4294967295u, 65535, 4294967295u, 18446744073709551615ull), ""},
      {R"({"scan_code":-0,"virtual_key":65,"flags":0})", key(0, 65, 0), ""},
      {R"({"scan_code":30,"virtual_key":65536,"flags":0})", std::nullopt,
       "invalid value: integer `65536`, expected u16"},
      {R"({"scan_code":4294967296,"virtual_key":65,"flags":0})", std::nullopt,
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"scan_code":-1,"virtual_key":65,"flags":0})", std::nullopt, "invalid value: integer `-1`, expected u32"},
      {R"({"scan_code":30.0,"virtual_key":65,"flags":0})", std::nullopt,
       "invalid type: floating point `30.0`, expected u32"},
      {R"({"scan_code":1e3,"virtual_key":65,"flags":0})", std::nullopt,
       "invalid type: floating point `1000.0`, expected u32"},
      {R"({"scan_code":30,"virtual_key":65,"flags":0,"delay":18446744073709551616})", std::nullopt,
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"scan_code":"30","virtual_key":65,"flags":0})", std::nullopt, "invalid type: string \"30\", expected u32"},
      {R"({"scan_code":true,"virtual_key":65,"flags":0})", std::nullopt, "invalid type: boolean `true`, expected u32"},
      // The first bad member in byte order, whatever the text's order.
      {R"({"virtual_key":-1,"scan_code":-1,"flags":-1,"device_id":1,"delay":-1})", std::nullopt,
       "invalid value: integer `-1`, expected u64"},
      {R"({"virtual_key":-1,"scan_code":-1,"flags":-1,"device_id":1})", std::nullopt,
       "invalid type: integer `1`, expected a string"},
      {R"({"virtual_key":-1,"scan_code":-1,"flags":-1})", std::nullopt, "invalid value: integer `-1`, expected u32"},
      // A repeated key keeps its last value.
      {R"({"scan_code":"x","scan_code":30,"virtual_key":65,"flags":0})", key(30, 65, 0), ""},
      // Missing fields in declared order, after the walk.
      {R"({})", std::nullopt, "missing field `scan_code`"},
      {R"({"flags":0})", std::nullopt, "missing field `scan_code`"},
      {R"({"scan_code":1,"delay":2})", std::nullopt, "missing field `virtual_key`"},
      {R"({"scan_code":1,"virtual_key":2,"device_id":"d"})", std::nullopt, "missing field `flags`"},
      {R"({"scan_code":1,"virtual_key":-2})", std::nullopt, "invalid value: integer `-2`, expected u16"},
      // Array form.
      {R"([30,65,1])", key(30, 65, 1), ""},
      {R"([30,65,1,9])", key(30, 65, 1, 9), ""},
      {R"([30,65,1,9,"dev"])", key(30, 65, 1, 9, "dev"), ""},
      {R"([30,65,1,9,null])", key(30, 65, 1, 9), ""},
      {R"([])", std::nullopt, "invalid length 0, expected struct KeyEventData with 5 elements"},
      {R"([30,65])", std::nullopt, "invalid length 2, expected struct KeyEventData with 5 elements"},
      {R"([30,65,1,9,null,0])", std::nullopt, "invalid length 6, expected 5 elements in sequence"},
      {R"([30,65536])", std::nullopt, "invalid value: integer `65536`, expected u16"},
      // Other types in place of the record.
      {R"(null)", std::nullopt, "invalid type: null, expected struct KeyEventData"},
      {R"("A")", std::nullopt, "invalid type: string \"A\", expected struct KeyEventData"},
      {R"(7)", std::nullopt, "invalid type: integer `7`, expected struct KeyEventData"},
  };
  for (const auto& c : cases) {
    auto result = read_key_event_data(json::parse(c.input));
    if (c.expected) {
      expect_reads(result, *c.expected, c.input);
    } else {
      expect_fails(result, c.error, c.input);
    }
  }
}

struct MouseCase {
  const char* input;
  std::optional<MouseEventData> expected;
  const char* error;
};

TEST(MouseEventData, Reading) {
  const MouseCase cases[] = {
      {R"({"button_flags":1024,"button_data":-120,"mouse_flags":0,"x":-32768,"y":5,"device_id":"m"})",
       mouse(1024, -120, 0, -32768, 5, "m"), ""},
      {R"({"button_flags":0,"button_data":0,"mouse_flags":1,"x":2147483647,"y":-2147483648})",
       mouse(0, 0, 1, 2147483647, -2147483648), ""},
      {R"({"button_flags":0,"button_data":0,"mouse_flags":1,"x":2147483648,"y":0})", std::nullopt,
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"button_flags":0,"button_data":0,"mouse_flags":1,"x":0,"y":-2147483649})", std::nullopt,
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"button_flags":0,"button_data":1.5,"mouse_flags":1,"x":0,"y":0})", std::nullopt,
       "invalid type: floating point `1.5`, expected i32"},
      {R"({"button_flags":1,"button_data":0,"mouse_flags":0})", std::nullopt, "missing field `x`"},
      {R"({"y":1,"x":1})", std::nullopt, "missing field `button_flags`"},
      {R"({"button_flags":1,"mouse_flags":0,"x":1,"y":1})", std::nullopt, "missing field `button_data`"},
      {R"([1,2,3,4,5])", mouse(1, 2, 3, 4, 5), ""},
      {R"([1,2,3,4,5,"d"])", mouse(1, 2, 3, 4, 5, "d"), ""},
      {R"([1,2,3,4])", std::nullopt, "invalid length 4, expected struct MouseEventData with 6 elements"},
      {R"([1,2,3,4,5,null,7])", std::nullopt, "invalid length 7, expected 6 elements in sequence"},
      {R"(false)", std::nullopt, "invalid type: boolean `false`, expected struct MouseEventData"},
  };
  for (const auto& c : cases) {
    auto result = read_mouse_event_data(json::parse(c.input));
    if (c.expected) {
      expect_reads(result, *c.expected, c.input);
    } else {
      expect_fails(result, c.error, c.input);
    }
  }
}

struct StepCase {
  const char* input;
  std::optional<InputEvent> expected;
  const char* error;
};

TEST(InputEvent, Reading) {
  const StepCase cases[] = {
      {R"({"event_type":"Keyboard","data":{"scan_code":30,"virtual_key":65,"flags":0},"delay":40})",
       InputEvent::keyboard(key(30, 65, 0), 40), ""},
      {R"({"event_type":"Keyboard","data":{"scan_code":30,"virtual_key":65,"flags":0}})",
       InputEvent::keyboard(key(30, 65, 0), 0), ""},
      // The tag may stand anywhere.
      {R"({"data":{"scan_code":30,"virtual_key":65,"flags":0},"delay":3,"event_type":"Keyboard"})",
       InputEvent::keyboard(key(30, 65, 0), 3), ""},
      {R"({"delay":2,"event_type":"Mouse","data":[1,0,0,4,5],"extra":[1,2]})",
       InputEvent::mouse(mouse(1, 0, 0, 4, 5), 2), ""},
      // An HID step keeps only its delay; its data is skipped unread, bad or not.
      {R"({"event_type":"Hid","data":{"anything":1},"delay":9})", InputEvent::hid(9), ""},
      {R"({"event_type":"Hid","data":"not even a record"})", InputEvent::hid(0), ""},
      {R"({"event_type":"keyboard","data":{}})", std::nullopt,
       "unknown variant `keyboard`, expected one of `Keyboard`, `Mouse`, `Hid`"},
      {R"({"event_type":"HID"})", std::nullopt, "unknown variant `HID`, expected one of `Keyboard`, `Mouse`, `Hid`"},
      {R"({"event_type":1})", std::nullopt, "invalid type: integer `1`, expected variant identifier"},
      {R"({"event_type":null})", std::nullopt, "invalid type: null, expected variant identifier"},
      {R"({"data":{},"delay":0})", std::nullopt, "missing field `event_type`"},
      {R"({})", std::nullopt, "missing field `event_type`"},
      {R"([])", std::nullopt, "missing field `event_type`"},
      // The tag is judged before the other members.
      {R"({"data":null,"event_type":"Nope"})", std::nullopt,
       "unknown variant `Nope`, expected one of `Keyboard`, `Mouse`, `Hid`"},
      {R"({"event_type":"Keyboard","delay":1})", std::nullopt, "missing field `data`"},
      {R"({"event_type":"Mouse"})", std::nullopt, "missing field `data`"},
      {R"({"event_type":"Keyboard","data":{"scan_code":1,"virtual_key":2,"flags":3},"delay":-1})", std::nullopt,
       "invalid value: integer `-1`, expected u64"},
      {R"({"event_type":"Keyboard","data":{"virtual_key":2,"flags":3},"delay":-1})", std::nullopt,
       "missing field `scan_code`"},
      {R"({"event_type":"Keyboard","data":null})", std::nullopt, "invalid type: null, expected struct KeyEventData"},
      {R"({"event_type":"Hid","delay":1.0})", std::nullopt, "invalid type: floating point `1.0`, expected u64"},
      // Array forms.
      {R"(["Mouse",[1,2,3,4,5],7])", InputEvent::mouse(mouse(1, 2, 3, 4, 5), 7), ""},
      {R"(["Keyboard",[30,65,0]])", InputEvent::keyboard(key(30, 65, 0), 0), ""},
      {R"(["Hid"])", InputEvent::hid(0), ""},
      {R"(["Hid",12])", InputEvent::hid(12), ""},
      {R"(["Keyboard"])", std::nullopt,
       "invalid length 0, expected struct variant InputEvent::Keyboard with 2 elements"},
      {R"(["Mouse"])", std::nullopt, "invalid length 0, expected struct variant InputEvent::Mouse with 2 elements"},
      {R"(["Keyboard",[30,65,0],1,2])", std::nullopt, "invalid length 3, expected 2 elements in sequence"},
      {R"(["Hid",1,2])", std::nullopt, "invalid length 2, expected 1 element in sequence"},
      {R"(["mouse",[1,2,3,4,5]])", std::nullopt, "unknown variant `mouse`, expected one of `Keyboard`, `Mouse`, `Hid`"},
      {R"([1])", std::nullopt, "invalid type: integer `1`, expected variant identifier"},
      // Other types.
      {R"(null)", std::nullopt, "invalid type: null, expected internally tagged enum InputEvent"},
      {R"("Keyboard")", std::nullopt, "invalid type: string \"Keyboard\", expected internally tagged enum InputEvent"},
  };
  for (const auto& c : cases) {
    auto result = read_input_event(json::parse(c.input));
    if (c.expected) {
      expect_reads(result, *c.expected, c.input);
    } else {
      expect_fails(result, c.error, c.input);
    }
  }
}

TEST(InputEvent, TextForms) {
  struct Case {
    InputEvent step;
    const char* text;
  } cases[] = {
      {InputEvent::keyboard(key(30, 65, 0)),
       R"({"event_type":"Keyboard","data":{"scan_code":30,"virtual_key":65,"flags":0,"delay":0,"device_id":null},"delay":0})"},
      {InputEvent::keyboard(key(4294967295u, 65535, 129, 18446744073709551615ull, "kbd\"1\"\\")),
       R"({"event_type":"Keyboard","data":{"scan_code":4294967295,"virtual_key":65535,"flags":129,"delay":18446744073709551615,"device_id":"kbd\"1\"\\"},"delay":0})"},
      {InputEvent::mouse(mouse(1024, -120, 0, -32768, 2147483647, "m"), 15),
       R"({"event_type":"Mouse","data":{"button_flags":1024,"button_data":-120,"mouse_flags":0,"x":-32768,"y":2147483647,"device_id":"m"},"delay":15})"},
      {InputEvent::hid(7), R"({"event_type":"Hid","delay":7})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_text(c.step), c.text);
    auto again = read_input_event(json::parse(c.text));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, c.step) << c.text;
  }
}

TEST(InputEvent, HidStepWithDataIsWrittenWithoutIt) {
  auto step = read_input_event(json::parse(R"({"data":{"x":1},"event_type":"Hid","delay":4})"));
  ASSERT_TRUE(step.ok());
  EXPECT_EQ(to_text(*step), R"({"event_type":"Hid","delay":4})");
}

TEST(InputEvent, TextOfBrokenUtf8StillParses) {
  // Device paths come from the platform and may hold anything; the writer never fails.
  auto step = InputEvent::keyboard(key(1, 2, 3, 0, std::string("dev\xFF\x01\xC3", 6)));
  const std::string text = to_text(step);
  EXPECT_EQ(text,
            "{\"event_type\":\"Keyboard\",\"data\":{\"scan_code\":1,\"virtual_key\":2,\"flags\":3,\"delay\":0,"
            "\"device_id\":\"dev\xEF\xBF\xBD\\u0001\xEF\xBF\xBD\"},\"delay\":0}");
  EXPECT_TRUE(json::accept(text));
}

TEST(DataRecords, ValueFormsPrintInKeyOrder) {
  EXPECT_EQ(to_value(key(30, 65, 1, 2)).dump(),
            R"({"delay":2,"device_id":null,"flags":1,"scan_code":30,"virtual_key":65})");
  EXPECT_EQ(to_value(mouse(1, -2, 3, -4, 5, "d")).dump(),
            R"({"button_data":-2,"button_flags":1,"device_id":"d","mouse_flags":3,"x":-4,"y":5})");
  // Same members and values as the text form.
  EXPECT_EQ(to_value(mouse(1, -2, 3, -4, 5)), json::parse(to_text(mouse(1, -2, 3, -4, 5))));
  EXPECT_EQ(to_value(key(30, 65, 1, 2, "k")), json::parse(to_text(key(30, 65, 1, 2, "k"))));
}

}  // namespace
}  // namespace vornic::records
