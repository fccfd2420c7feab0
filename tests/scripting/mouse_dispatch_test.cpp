// Mouse events and HID reports as they reach a script's handlers: the panel's captures, the
// button bindings by their routing, and the raw handlers' objects.
#include <gtest/gtest.h>

#include "hooks/input_blocker.h"
#include "hooks/live_modifiers.h"
#include "records/binding.h"
#include "scripting/api_installer.h"
#include "scripting/event_loop.h"
#include "scripting/js_test_support.h"
#include "scripting/ui/ui_state.h"
#include "shell/headless/harness.h"

namespace vornic::scripting {
namespace {

using js::testing::eval;
// Must stay a well-formed UUID: the fixture dereferences the parse result without checking it.
constexpr const char* kMouseScriptId = "5b1c8d2f-0e3a-4f66-9b2c-1d4e6f8a0b3c";

// Leaves the fields not given here at their defaults. Without a device the event carries no id at
// all, which is different from an empty one.
records::MouseEventData mouse(std::uint32_t flags, std::int32_t data = 0,
                              std::optional<std::string> device = std::nullopt) {
  records::MouseEventData e;
  e.button_flags = flags;
  e.button_data = data;
  e.device_id = std::move(device);
  return e;
}

// Runs script source in a real context with the API installed, then hands events straight to the
// dispatcher, with no hook in between. Handlers report through the script's log, which lines()
// reads back. The context, id, token and log are members because they must exist before the
// constructor body installs the API with them.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() : harness_(shell::Builder{}) {
    registry_ = install_script_api(context_.get(), id_, logs_, harness_.app(), std::nullopt, std::nullopt,
                                   std::make_shared<UiSnapshot>(), token_);
  }
  ~DispatchTest() override {
    // Lets go of the registered handlers while context_ is still alive. The live modifiers and the
    // input blocks are global, so both are put back here or they would reach the next test.
    registry_.reset();
    hooks::LIVE_MODIFIERS.store(0);
    hooks::unblock_owner(script_block_owner(id_, 0));
  }
  std::string js(const std::string& source) { return eval(context_.get(), source); }
  // Binds a capture element as the interface's capture would (from JSON text).
  void bind_capture(const std::string& key, const std::string& binding) {
    // The key has to equal the first argument of UI.AddHotkeyCapture. Binding the same key again
    // replaces the earlier binding. A failed read ends only this helper, and the test that called
    // it goes on.
    auto read = records::read_structured_binding(nlohmann::json::parse(binding));
    ASSERT_TRUE(read.ok()) << read.error();
    registry_->ui_state->capture_bindings[key] = std::move(read).value();
  }
  // The tests read lines() directly after this call, so they count on the handlers having logged
  // by the time the dispatcher returns.
  void send(ScriptEvent event) {
    dispatch_script_event(context_.get(), std::move(event), registry_, state_, *logs_, harness_.app(), id_);
  }
  // Console lines since the last call.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    // Held over both the copy and the clear, so no line can slip in between and be lost. The clear
    // lets each table row compare against its own output alone.
    auto logs = lock_unless_poisoned(*logs_);
    for (const auto& e : (*logs)->entries()) out.push_back(e.message);
    (*logs)->clear();
    return out;
  }

  shell::headless::Harness harness_;
  records::Uuid id_ = *records::Uuid::parse(kMouseScriptId);
  runtime::CancellationToken token_;
  std::shared_ptr<ScriptLogList> logs_ = std::make_shared<ScriptLogList>();
  js::Context context_;
  ScriptCallbacksPtr registry_;
  ScriptDispatchState state_;
};

using Lines = std::vector<std::string>;

// OnDown is registered before OnButton, yet the expected order is button, then down. The order
// therefore comes from the kind of handler and not from the order of registration.
TEST_F(DispatchTest, DownsReachOnButtonThenOnDownAndOtherEventsOnlyOnUp) {
  js("Mouse.OnDown('LButton', () => Console.Log('down'), {block: false});"
     "Mouse.OnButton('LButton', () => Console.Log('button'), {block: false});"
     "Mouse.OnUp('LButton', () => Console.Log('up'));"
     "Mouse.OnUp('RButton', () => Console.Log('right up'));");
  struct Case {
    records::MouseEventData event;
    Lines want;
  };
  // The flags must name a single transition: 0x0001 and 0x0002 each fire alone, but their union
  // 0x0003 fires nothing. 0x0004 stays silent because the right button has only an OnUp handler
  // here, and wheel or empty events match no button binding.
  const Case cases[] = {
      {mouse(0x0001), {"button", "down"}},
      {mouse(0x0002), {"up"}},
      {mouse(0x0008), {"right up"}},
      {mouse(0x0003), {}},  // a press and a release in one event fires nothing
      {mouse(0x0004), {}},
      {mouse(0x0400, 120), {}},
      {mouse(0), {}},
  };
  for (const auto& c : cases) {
    send(c.event);
    EXPECT_EQ(lines(), c.want) << c.event.button_flags;
  }
}

TEST_F(DispatchTest, BindingsTestTheirDeviceAndModifiers) {
  js("Mouse.OnButton('MButton', () => Console.Log('pad'), {deviceId: 'mouse-a'});"
     "Mouse.OnButton('Shift+XButton1', () => Console.Log('exact'));"
     "Mouse.OnButton('Shift+XButton1', () => Console.Log('wildcard'), {wildcard: true});");
  // Left-hand keys, while the combos say plain Shift: either side's key can satisfy a modifier
  // that names no side.
  const std::uint8_t lshift = hooks::live_modifier_bit(0xA0), lctrl = hooks::live_modifier_bit(0xA2);
  struct Case {
    std::uint8_t live;
    records::MouseEventData event;
    Lines want;
  };
  // Without wildcard the held modifiers must be exactly those of the combo, so an extra Ctrl
  // silences "exact". Wildcard tolerates the extra key but still needs Shift, as the last row
  // shows. A binding with a device also rejects an event that has no device.
  const Case cases[] = {
      {0, mouse(0x0010, 0, "mouse-a"), {"pad"}},
      {0, mouse(0x0010, 0, "mouse-b"), {}},
      {0, mouse(0x0010), {}},
      {0, mouse(0x0010, 0, "MOUSE-A"), {}},  // byte for byte, case included
      {lshift, mouse(0x0040), {"exact", "wildcard"}},
      {static_cast<std::uint8_t>(lshift | lctrl), mouse(0x0040), {"wildcard"}},
      {0, mouse(0x0040), {}},
  };
  for (const auto& c : cases) {
    hooks::LIVE_MODIFIERS.store(c.live);
    send(c.event);
    EXPECT_EQ(lines(), c.want) << c.event.button_flags << " live " << int(c.live);
  }
}

// The first handler sets e.seen and the second one reads it, which works only if both receive the
// same object and run in the order they were registered.
TEST_F(DispatchTest, RawHandlersShareOneEventObject) {
  js("Mouse.OnRawEvent(e => { Console.Log(JSON.stringify(e)); e.seen = 1; });"
     "Mouse.OnRawEvent(e => Console.Log('device_id' in e ? 'has device' : 'no device seen=' + e.seen));");
  records::MouseEventData wheel = mouse(0x0400, -120);
  wheel.mouse_flags = 1;
  wheel.x = -5;
  wheel.y = 7;
  send(wheel);
  // A missing device leaves the key out of the object altogether, so scripts can test for it with
  // "in". The wheel amount keeps its sign.
  EXPECT_EQ(lines(),
            (Lines{R"({"button_flags":1024,"button_data":-120,"mouse_flags":1,"x":-5,"y":7})", "no device seen=1"}));
  send(mouse(0x0001, 0, "\\\\?\\HID#VID_046D"));
  EXPECT_EQ(
      lines(),
      (Lines{R"({"button_flags":1,"button_data":0,"mouse_flags":0,"x":0,"y":0,"device_id":"\\\\?\\HID#VID_046D"})",
             "has device"}));
}

// Each accepted row expects the capture's line ahead of "raw", and each rejected row still expects
// "raw": a capture neither swallows the event nor is needed for it to be delivered.
TEST_F(DispatchTest, PanelCapturesFireFirstOnTheirTrigger) {
  js("UI.AddHotkeyCapture('wheel', 'Wheel').OnPressed(() => Console.Log('wheel up'));"
     "UI.AddHotkeyCapture('side', 'Side').OnPressed(() => Console.Log('side'));"
     "Mouse.OnRawEvent(() => Console.Log('raw'));");
  bind_capture("wheel", R"({"display":"Wheel up","trigger":{"kind":"mouse","display":"Wheel up",
      "data":{"button_flags":1024,"button_data":120,"mouse_flags":0,"x":0,"y":0}}})");
  bind_capture("side", R"({"display":"Ctrl+X1","modifier_flags":1,"trigger":{"kind":"mouse","display":"X1",
      "data":{"button_flags":64,"button_data":0,"mouse_flags":0,"x":0,"y":0,"device_id":"mouse-a"}}})");
  // The binding's modifier_flags of 1 asks for Ctrl without a side, so holding the right-hand key
  // has to satisfy it.
  const std::uint8_t rctrl = hooks::live_modifier_bit(0xA3);
  struct Case {
    std::uint8_t live;
    records::MouseEventData event;
    Lines want;
  };
  // A wheel trigger compares direction and not amount: bound with 120, it fires for 1 but not for
  // -120 or 0, nor for the other wheel flag 0x0800. The side button (64, or 0x0040) needs its
  // flag, its device and Ctrl together.
  const Case cases[] = {
      {0, mouse(0x0400, 120), {"wheel up", "raw"}},
      {0, mouse(0x0400, 1), {"wheel up", "raw"}},
      {0, mouse(0x0400, -120), {"raw"}},
      {0, mouse(0x0400, 0), {"raw"}},
      {0, mouse(0x0800, 120), {"raw"}},
      {rctrl, mouse(0x0040, 0, "mouse-a"), {"side", "raw"}},
      {rctrl, mouse(0x0040, 0, "mouse-b"), {"raw"}},
      {0, mouse(0x0040, 0, "mouse-a"), {"raw"}},
  };
  for (const auto& c : cases) {
    hooks::LIVE_MODIFIERS.store(c.live);
    send(c.event);
    EXPECT_EQ(lines(), c.want) << c.event.button_flags << " " << c.event.button_data;
  }
}

// The order is the reverse of mouse events: the raw handler logs before the capture, although the
// capture was added first.
TEST_F(DispatchTest, HidReportsReachRawHandlersThenCaptures) {
  js("UI.AddHotkeyCapture('pad', 'Pad').OnPressed(() => Console.Log('pressed'));"
     "HID.OnRawEvent(e => Console.Log(JSON.stringify(e)));");
  bind_capture("pad", R"({"display":"Pad 1","trigger":{"kind":"hid","display":"Pad 1",
      "data":{"usage_page":65280,"usage":1,"raw_data":[1,171],"raw_hex":"01 AB","device_id":"pad-a"}}})");
  // Uses page 0xFF00, which is the 65280 of the binding, so a row differs from the bound trigger
  // only in what it passes.
  auto report = [](std::vector<std::uint8_t> bytes, std::string device, std::uint16_t usage = 1) {
    hooks::HidReport r;
    r.raw_data = std::move(bytes);
    r.device_id = std::move(device);
    r.usage_page = 0xFF00;
    r.usage = usage;
    return r;
  };
  const std::string raw =
      R"({"usage_page":65280,"usage":1,"raw_hex":"01 AB","raw_data":[1,171],"device_name":null,"device_id":"pad-a"})";
  // The binding's bytes 1 and 171 are 01 AB, so this report matches in full. Each later one
  // changes a single thing, the device, the length or the usage, and then a single line remains,
  // the raw handler's. One extra trailing zero is enough to miss: the bytes are compared whole,
  // not as a prefix.
  send(report({0x01, 0xAB}, "pad-a"));
  EXPECT_EQ(lines(), (Lines{raw, "pressed"}));
  send(report({0x01, 0xAB}, "pad-b"));
  EXPECT_EQ(lines().size(), 1u);
  send(report({0x01, 0xAB, 0x00}, "pad-a"));
  EXPECT_EQ(lines().size(), 1u);
  send(report({0x01, 0xAB}, "pad-a", 2));
  EXPECT_EQ(lines().size(), 1u);
}

}  // namespace
}  // namespace vornic::scripting
