// The KeyEvent object that raw keyboard handlers receive.
#include "scripting/api/key_event.h"

#include <gtest/gtest.h>

#include "js_test_support.h"

namespace vornic::scripting::api {
namespace {

using js::testing::eval;

TEST(KeyEventTest, PropertiesInOrderAndDeviceOnlyWhenKnown) {
  struct Case {
    hooks::RawKeyEvent event;
    const char* expected;  // JSON of the object, then whether `device_id` is an own property
  };
  // The top bit of the flags decides the type: 0x80 and 0x81 both give "up", while 0x00 gives
  // "down", and the number itself is passed on unchanged. An empty device string still counts as
  // known, so only nullopt leaves the property out.
  const Case cases[] = {
      {{0x41, 0x1E, 0x00, 0, std::nullopt}, R"({"type":"down","virtual_key":65,"scan_code":30,"flags":0} false)"},
      {{0x41, 0x1E, 0x80, 0, std::nullopt}, R"({"type":"up","virtual_key":65,"scan_code":30,"flags":128} false)"},
      {{0xFFFF, 0xFFFFFFFF, 0x81, 0, std::string("\\\\?\\HID#VID_1234")},
       R"({"type":"up","virtual_key":65535,"scan_code":4294967295,"flags":129,"device_id":"\\\\?\\HID#VID_1234"} true)"},
      {{0x10, 0x2A, 0x00, 0, std::string()},
       R"({"type":"down","virtual_key":16,"scan_code":42,"flags":0,"device_id":""} true)"},
  };
  js::Context context;
  for (const auto& c : cases) {
    js::testing::set_global(context.get(), "e", key_event_object(context.get(), c.event));
    // JSON.stringify writes properties in the order they were added, so comparing the text also
    // pins that order. It skips a property whose value is undefined, which is why the own-property
    // check is needed to prove `device_id` is absent.
    EXPECT_EQ(eval(context.get(), "JSON.stringify(e) + ' ' + Object.hasOwn(e, 'device_id')"), c.expected);
  }
}

TEST(KeyEventTest, TheCallerDecidesTheType) {
  js::Context context;
  const hooks::RawKeyEvent event{0x41, 0x1E, 0x00, 0, std::nullopt};
  // Flags of 0x00 alone would give "down"; the explicit true overrides that, yet `flags` still
  // reads 0.
  js::testing::set_global(context.get(), "e", key_event_object(context.get(), event, true));
  EXPECT_EQ(eval(context.get(), "e.type + ' ' + e.flags + ' ' + (Object.getPrototypeOf(e) === Object.prototype)"),
            "up 0 true");
}

}  // namespace
}  // namespace vornic::scripting::api
