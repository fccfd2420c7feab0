// The documentation record of the Hotkey global.
#include "scripting/api/module_docs.h"

namespace vornic::scripting::api {

namespace {

// Shared by Register, OnDown and OnUp, so an edit shows up in all three. Unregister has its own
// wording, since it expects a combination that was registered before.
constexpr const char* kComboText = "Key combination string, e.g. `\"Ctrl+Shift+T\"`, `\"Ctrl+Alt\"`, `\"F1\"`.";
// Only for Register and OnDown, which run the same native body and read the same three options.
// OnUp reads just deviceId and describes its options itself.
constexpr const char* kOptionsText = "Optional configuration object. See `HotkeyOptions` for details.";

}  // namespace

// Describes the types first and the methods after them, then moves both into the record. The
// names, the argument order and the defaults given here repeat what install_hotkey does, and no
// compile-time check links the two.
ApiModuleDoc hotkey_docs() {
  ApiModuleDoc doc;
  doc.name = "Hotkey";

  // The field names must match the strings that register_into passes to the option readers. A
  // mismatch raises no error: the reader finds no such property and quietly uses the default.
  ApiTypeDoc options{"HotkeyOptions", "Optional configuration for `Hotkey.Register` and `Hotkey.OnDown`.", {}};
  // The defaults stated here are the fallback arguments in register_into: true for block, false
  // for wildcard. When deviceId is a string, block is set to false without being read, so an
  // explicit `block: true` changes nothing. A deviceId that is not a string, such as 5, counts as
  // absent, and block keeps its default.
  options = std::move(options)
                .optional_field(
                    "block", "boolean",
                    "If `true` (the default), the triggering key is suppressed so the foreground application never "
                    "sees it. For combinations with modifiers, modifiers that already reached the foreground "
                    "application before the combination was recognised receive synthetic key-ups, so no modifier "
                    "stays stuck there. The paired key-up of a suppressed key-down is suppressed too. If `false`, "
                    "the hotkey is only observed: the callback runs while the system processes the key normally.\n"
                    "Forced to `false` when `deviceId` is set.")
                .optional_field("wildcard", "boolean",
                                "If `true`, the hotkey triggers even when extra modifiers are held. Defaults to "
                                "`false` (exact modifier match).")
                .optional_field("deviceId", "string",
                                "Device path string to limit the hotkey to a specific physical device. Use "
                                "`Keyboard.OnRawEvent` to discover device paths. Device-filtered hotkeys are always "
                                "non-blocking (passthrough).");
  // A type of its own rather than HotkeyOptions, because OnUp stores no block or wildcard setting
  // in its binding.
  ApiTypeDoc up_options{"HotkeyUpOptions",
                        "Optional configuration for `Hotkey.OnUp`.\n"
                        "Only `deviceId` is accepted: blocking is controlled by the matching `Hotkey.OnDown` or "
                        "`Hotkey.Register` call.",
                        {}};
  up_options = std::move(up_options)
                   .optional_field("deviceId", "string",
                                   "Device path string to limit this handler to a specific physical device. Use "
                                   "`Keyboard.OnRawEvent` to discover device paths.");
  doc.types = {std::move(options), std::move(up_options)};

  // Parameters are listed in the order the native code reads them: argument 0 is the combination,
  // 1 the callback, 2 the options.
  auto reg = ApiMethodDoc("Register")
                 .param("combo", "string", kComboText)
                 .param("callback", "() => void", "Function invoked each time the hotkey fires.")
                 .optional_param("options", "HotkeyOptions", kOptionsText);
  // Register and OnDown store identical bindings in two different lists, so the auto-repeat
  // difference described here depends on which list holds the binding, not on anything recorded in
  // it.
  reg.description =
      "Registers a global hotkey that triggers even when the Quorvanel window is not focused.\n"
      "The combination is written as modifier tokens joined with `+`, the main key last. Either-side modifiers: "
      "`Ctrl`, `Shift`, `Alt`, `Win`. Side-specific modifiers: `LCtrl`, `RCtrl`, `LShift`, `RShift`, `LAlt`, "
      "`RAlt`, `LWin`, `RWin`. The main key is a named key (`F1`, `Enter`, `Space`, `Tab`, `Escape`, `Home`, "
      "`PageUp`, ...), a single character (`A`, `5`, `/`), or a virtual-key code in hex prefixed with `VK_` "
      "(`VK_7B`).\n"
      "The order in which the keys are pressed does not matter: the hotkey fires when the last required key goes "
      "down, whichever it is. A modifier can be the main key (`\"Ctrl+Alt\"`): the combination then fires when "
      "the second of the two modifiers goes down.\n"
      "The callback runs on every key-down of the combination, auto-repeat included; use `Hotkey.OnDown` for "
      "once per press.\n"
      "With the default `block: true` the main key never reaches the foreground application; modifiers that "
      "reached it before the combination was complete are released there with synthetic key-ups, so none stays "
      "stuck.";
  reg.remarks =
      "Every hotkey is active for as long as the script runs; there is no window context. For window-specific "
      "behaviour, call `Window.GetActive()` inside the callback and decide there.";
  // The device path is escaped twice, once for C++ and once for the script. Eight backslashes in
  // this source become four in the example text and two in the string the script finally holds, so
  // the path begins with `\\?\`.
  reg.examples = {
      "Hotkey.Register(\"Ctrl+Shift+T\", () => {\n"
      "  Console.Log(\"Ctrl+Shift+T pressed\");\n"
      "});\n"
      "\n"
      "// Only the keyboard at this device path (never blocking):\n"
      "Hotkey.Register(\"F13\", () => Console.Log(\"macro pad F13\"), {\n"
      "  deviceId: \"\\\\\\\\?\\\\HID#VID_1234&PID_5678#...\",\n"
      "});"};

  // Matching is done on the parsed key and modifiers, not on the text, so another spelling that
  // parses to the same combination works too. One call removes every Register entry for it, while
  // OnDown and OnUp entries stay in their lists.
  auto unregister = ApiMethodDoc("Unregister")
                        .param("combo", "string", "The same combo string that was passed to `Hotkey.Register()`.");
  unregister.description = "Removes a previously registered hotkey so it no longer triggers.";
  unregister.examples = {"Hotkey.Unregister(\"Ctrl+Shift+T\");"};

  auto on_down = ApiMethodDoc("OnDown")
                     .param("combo", "string", kComboText)
                     .param("callback", "() => void", "Function invoked once on the initial key-down.")
                     .optional_param("options", "HotkeyOptions", kOptionsText);
  on_down.description =
      "Registers a callback that fires exactly once per physical key press: auto-repeat key-downs while the key is "
      "held are suppressed. The held state clears when the combination's keys are released, so the next press "
      "fires again.\n"
      "As with `Hotkey.Register`, the keys can be pressed in any order (it fires when the last required key goes "
      "down) and a modifier can be the main key (`\"Ctrl+Alt\"`).\n"
      "With the default `block: true` the main key never reaches the foreground application, and modifiers that "
      "reached it before the combination was complete are released there with synthetic key-ups.";
  on_down.remarks =
      "USE CASE: Toggle actions or held-key behaviors where auto-repeat would cause unwanted repeated firing. Pair "
      "with `OnUp` on the same combo to bracket a hold interval.";
  on_down.examples = {"Hotkey.OnDown(\"F1\", () => {\n  Console.Log(\"F1 pressed (once per press)\");\n});"};

  // The type error comes from the declared HotkeyUpOptions type. At run time OnUp looks up
  // deviceId alone, so a stray `block` is ignored without an exception.
  auto on_up = ApiMethodDoc("OnUp")
                   .param("combo", "string", kComboText)
                   .param("callback", "() => void", "Function invoked when the combo keys are released.")
                   .optional_param("options", "HotkeyUpOptions",
                                   "Only `deviceId` is accepted. Passing `block` or `wildcard` is a type error.");
  on_up.description =
      "Registers a callback that fires when the combination is released, after it was pressed. Meant to be paired "
      "with `Hotkey.OnDown` on the same combination to bracket a hold.\n"
      "Works with a modifier as the main key, and fires on the physical key-up even when a paired `OnDown` "
      "suppresses those keys. The modifiers need not still be held at the release.\n"
      "`OnUp` takes no block of its own: when the key-down was blocked by `OnDown` or `Register`, its key-up is "
      "suppressed automatically.";
  // The example pairs OnUp with OnDown because Register also fires on auto-repeat, which would
  // keep resetting pressedAt. With a press at 1000 and a release at 1600 it logs 600 ms; a repeat
  // at 1500 would cut that to 100.
  on_up.examples = {
      "let pressedAt = 0;\n"
      "Hotkey.OnDown(\"F1\", () => { pressedAt = Date.now(); });\n"
      "Hotkey.OnUp(\"F1\", () => {\n"
      "  Console.Log(`F1 held for ${Date.now() - pressedAt} ms`);\n"
      "});"};

  // Same order as the methods are installed in. The four locals are moved from and must not be
  // changed after this.
  doc.methods = {std::move(reg), std::move(unregister), std::move(on_down), std::move(on_up)};
  return doc;
}

}  // namespace vornic::scripting::api
