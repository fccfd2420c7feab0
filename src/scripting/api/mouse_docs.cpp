// The documentation record of the Mouse global. Its declarations are a fixed text: the
// button-name aliases come first, then the interfaces and MouseAPI as the record renders them.
#include "scripting/api/module_docs.h"

namespace vornic::scripting::api {

namespace {

// Text that mouse_docs puts in front of the rendered interfaces, hence the blank line at its end.
// The `string & {}` member lets any string pass the type checker while editors still suggest the
// listed names, so "Ctrl+LButton" is accepted and a misspelt button shows up only when
// parse_mouse_combo rejects it. The union leaves out LeftClick, RightClick and MiddleClick, which
// the parser takes with a warning. A button or modifier added to the parser's tables has to be
// added here by hand.
constexpr const char* kButtonAliases =
    "/**\n"
    " * Button name accepted by `Mouse.OnButton`, `Mouse.OnDown` and `Mouse.OnUp`.\n"
    " * The canonical names (LButton, RButton, MButton, XButton1, XButton2) are preferred; the\n"
    " * aliases are accepted too, all case-insensitively. A `+`-separated modifier prefix is also valid.\n"
    " */\n"
    "type MouseButtonName =\n"
    "  | \"LButton\"\n"
    "  | \"RButton\"\n"
    "  | \"MButton\"\n"
    "  | \"XButton1\"\n"
    "  | \"XButton2\"\n"
    "  | \"LeftButton\"\n"
    "  | \"RightButton\"\n"
    "  | \"MiddleButton\"\n"
    "  | \"Mouse4\"\n"
    "  | \"Mouse5\";\n"
    "\n"
    "/**\n"
    " * A mouse-button combination: `[Modifier+...]ButtonName`.\n"
    " * Modifiers (case-insensitive): `Ctrl`, `Shift`, `Alt`, `Win`, `LCtrl`, `RCtrl`, `LShift`,\n"
    " * `RShift`, `LAlt`, `RAlt`, `LWin`, `RWin`.\n"
    " */\n"
    "type MouseButtonCombo = MouseButtonName | (string & {});\n"
    "\n"
    "/** Button accepted by `Mouse.Click`, `Mouse.Down` and `Mouse.Up`. */\n"
    "type MouseClickButton = \"left\" | \"right\" | \"middle\" | \"x1\" | \"x2\";\n"
    "\n";

// The type names are repeated as plain strings in mouse_methods, for example as the return type of
// GetPos, and nothing here checks that they agree. Rename them in both places.
std::vector<ApiTypeDoc> mouse_types() {
  ApiTypeDoc position{"MousePosition", "Cursor position in screen pixel coordinates.", {}};
  // The field names must match the properties get_pos in mouse.cpp sets on the object it returns.
  position = std::move(position)
                 .field("x", "number", "Horizontal pixel coordinate.")
                 .field("y", "number", "Vertical pixel coordinate.");

  // The event spells its device `device_id`, while the binding options take `deviceId`; both
  // spellings are what scripts must write.
  ApiTypeDoc raw{"RawMouseEvent", "Raw mouse event received by `Mouse.OnRawEvent`.", {}};
  // The bits of `button_flags` are named in mouse_combo.h: 0x0004 is a right press and 0x0400 a
  // wheel turn, for example.
  raw = std::move(raw)
            .field("button_flags", "number", "Bitfield indicating which mouse buttons changed state.")
            .field("button_data", "number", "Additional data such as wheel delta.")
            .field("mouse_flags", "number", "Event flags (e.g. absolute vs. relative movement).")
            .field("x", "number", "Horizontal coordinate from the raw event.")
            .field("y", "number", "Vertical coordinate from the raw event.")
            .optional_field("device_id", "string",
                            "Device path identifying the physical mouse that generated the event.");

  // Shared by both option records below, so an edit changes both. The stated default is the
  // fallback register_binding passes when it reads `wildcard`.
  const char* wildcard =
      "If `true`, the binding triggers even when extra modifier keys are held. Defaults to `false` (exact "
      "modifier match).";
  ApiTypeDoc button{"MouseButtonOptions", "Optional configuration for `Mouse.OnButton` and `Mouse.OnDown`.", {}};
  // The default of `block` comes from the `true` that install_mouse gives OnButton and OnDown. The
  // forced `false` comes from register_binding, which skips the option once a device id is
  // present.
  button = std::move(button)
               .optional_field("block", "boolean",
                               "If `true` (default), the triggering click is suppressed from reaching other "
                               "applications. The paired button-up event is also suppressed automatically. Set to "
                               "`false` to observe the click while passing it through. Forced to `false` when "
                               "`deviceId` is set.")
               .optional_field("wildcard", "boolean", wildcard)
               .optional_field("deviceId", "string",
                               "Device path string to limit the binding to a specific physical mouse. Use "
                               "`Mouse.OnRawEvent` to discover device paths. Device-filtered bindings are always "
                               "non-blocking.");

  // Kept apart from MouseButtonOptions because `block` has the opposite default here:
  // install_mouse passes `false` for OnUp.
  ApiTypeDoc up{"MouseUpOptions", "Optional configuration for `Mouse.OnUp`.", {}};
  up = std::move(up)
           .optional_field("block", "boolean",
                           "If `true`, the button-up event is suppressed from reaching other applications. Defaults "
                           "to `false`. Forced to `false` when `deviceId` is set.")
           .optional_field("wildcard", "boolean", wildcard)
           .optional_field("deviceId", "string",
                           "Device path string to limit the binding to a specific physical mouse. Device-filtered "
                           "bindings are always non-blocking.");
  return {std::move(position), std::move(raw), std::move(button), std::move(up)};
}

// Each record is filled in completely and then moved into the list, so a field set after its
// push_back would be lost. Names, argument order and defaults are written by hand and have to
// follow what install_mouse registers; a new method needs an entry in both places.
std::vector<ApiMethodDoc> mouse_methods() {
  std::vector<ApiMethodDoc> out;

  ApiMethodDoc get_pos("GetPos");
  get_pos.description = "Returns the current cursor position in screen pixel coordinates.";
  get_pos.returns = "MousePosition";
  get_pos.examples = {"const { x, y } = Mouse.GetPos();\nConsole.Log(`Cursor at ${x}, ${y}`);"};
  out.push_back(std::move(get_pos));

  // A smooth move returns to the script only when the glide is over or a stop cuts it short; a
  // plain one returns after a single event.
  auto move = ApiMethodDoc("Move")
                  .param("x", "number", "Target X position in pixels.")
                  .param("y", "number", "Target Y position in pixels.")
                  .optional_param("smooth", "boolean",
                                  "When `true`, the cursor glides to the target over ~100 ms. Defaults to `false`.");
  move.description = "Moves the cursor to the specified screen coordinates.";
  move.examples = {"Mouse.Move(960, 540);        // instant warp\nMouse.Move(960, 540, true);  // smooth glide"};
  out.push_back(std::move(move));

  // Both defaults live in the binding: button_arg turns a missing button into "left", and a click
  // count of zero becomes 1.
  auto click = ApiMethodDoc("Click")
                   .optional_param("button", "MouseClickButton", "Which button to click. Defaults to `\"left\"`.")
                   .optional_param("clicks", "number",
                                   "Number of consecutive clicks. Defaults to `1`. Use `2` for double-click.");
  click.description =
      "Injects a complete press-and-release at the current cursor position.\n"
      "Both events are sent as a matched pair; use `Mouse.Down` and `Mouse.Up` to inject one phase only.";
  click.examples = {
      "Mouse.Click();             // left click\nMouse.Click(\"right\");    // right click\n"
      "Mouse.Click(\"left\", 2);  // double-click"};
  out.push_back(std::move(click));

  // One text for both Down and Up, since each is of use only with the other. An edit changes the
  // example of both methods.
  const char* press_example = "Mouse.Down(\"left\");\n// ... work while the button is held ...\nMouse.Up(\"left\");";
  // MouseClickButton is a closed union, so a type checker refuses "RButton" here. At run time the
  // same text would press the left button without an error.
  auto down = ApiMethodDoc("Down").optional_param(
      "button", "MouseClickButton",
      "Button to press: `\"left\"`, `\"right\"`, `\"middle\"`, `\"x1\"`, `\"x2\"`. Defaults to `\"left\"`.");
  down.description =
      "Injects a button-down (press) event without a matching release.\n"
      "Release it later with `Mouse.Up` and the same button; meant for held states or custom drags.";
  down.examples = {press_example};
  out.push_back(std::move(down));

  // Up sends the release of the button named in this call and does not look at what Down pressed,
  // so the script has to name the same button twice.
  auto up = ApiMethodDoc("Up").optional_param(
      "button", "MouseClickButton",
      "Button to release: `\"left\"`, `\"right\"`, `\"middle\"`, `\"x1\"`, `\"x2\"`. Defaults to `\"left\"`.");
  up.description =
      "Injects a button-up (release) event without a preceding press.\nIntended to pair with a prior `Mouse.Down` "
      "call.";
  up.examples = {press_example};
  out.push_back(std::move(up));

  // There is no button parameter because the binding sends the left button's flags directly. A
  // drag with another button has to be put together from Down, Move and Up.
  auto drag = ApiMethodDoc("Drag")
                  .param("startX", "number", "Starting X position in pixels.")
                  .param("startY", "number", "Starting Y position in pixels.")
                  .param("endX", "number", "Ending X position in pixels.")
                  .param("endY", "number", "Ending Y position in pixels.");
  // The steps are told in the order the binding sends them. With its waits of 20 ms after the
  // first move, after the press and before the release, plus the glide, a full drag takes about
  // 160 ms. When the script is stopped after the press, the release comes early, short of the end
  // point.
  drag.description =
      "Performs a left-button drag: the cursor moves to the start point, the left button is pressed,\n"
      "the cursor glides to the end point and the button is released there.";
  drag.examples = {"Mouse.Drag(100, 200, 400, 200);  // horizontal drag"};
  out.push_back(std::move(drag));

  // The count goes through ToInt32, which drops fractions: 1.9 scrolls one line, and 0.5 sends a
  // wheel event with a movement of zero.
  auto scroll = ApiMethodDoc("Scroll").param(
      "lines", "number", "Number of lines to scroll. Positive values scroll **up**, negative scroll **down**.");
  scroll.description = "Scrolls the mouse wheel at the current cursor position.";
  scroll.examples = {"Mouse.Scroll(3);   // three lines up\nMouse.Scroll(-3);  // three lines down"};
  out.push_back(std::move(scroll));

  // The callback is the only argument the binding reads. There is no combination, device filter or
  // block to pass, so a handler picks its events by looking at the fields.
  auto raw = ApiMethodDoc("OnRawEvent")
                 .param("callback", "(event: RawMouseEvent) => void",
                        "Handler receiving a `RawMouseEvent` for each mouse event.");
  raw.description =
      "Registers a callback fired on every raw mouse event.\n"
      "The script enters an event loop and stays alive while the handler is registered.";
  raw.remarks =
      "USE CASE: Per-device mouse filtering using `event.device_id`, or reacting to specific button flags without "
      "using a hotkey binding.";
  raw.examples = {"Mouse.OnRawEvent((event) => {\n  Console.Log(`flags: ${event.button_flags}`);\n});"};
  out.push_back(std::move(raw));

  // The combination is parsed during this call, so an unknown button or modifier throws here and
  // not at the first click.
  auto on_button =
      ApiMethodDoc("OnButton")
          .param("combo", "MouseButtonCombo",
                 "Button combination string, e.g. `\"LButton\"`, `\"Shift+LButton\"`, `\"Ctrl+Alt+RButton\"`.")
          .param("callback", "() => void", "Function invoked when the combo fires (on button-down).")
          .optional_param("options", "MouseButtonOptions",
                          "Optional configuration. See `MouseButtonOptions` for details.");
  // Either-side and sided modifiers are separate bits in the parser, which is why the text lists
  // them as two groups. The deprecated click names are left out although they still work.
  // register_binding gives the hook only the down flag, so what is said about the paired button-up
  // depends on the hook and not on mouse.cpp.
  on_button.description =
      "Registers a callback fired when a mouse button goes down, optionally with modifier keys held.\n"
      "The combination is modifier names joined with `+`, the button last: either-side modifiers (`Ctrl`, "
      "`Shift`, `Alt`, `Win`)\n"
      "or side-specific ones (`LCtrl`, `RCtrl`, `LShift`, `RShift`, `LAlt`, `RAlt`, `LWin`, `RWin`).\n"
      "Buttons: `LButton`, `RButton`, `MButton`, `XButton1`, `XButton2`, case-insensitive; the long aliases\n"
      "`LeftButton`, `RightButton`, `MiddleButton`, `Mouse4` and `Mouse5` are accepted too.\n"
      "By default the button-down and its paired button-up are blocked from other applications. The modifier\n"
      "keys are not suppressed: send any clean-up yourself (for example with `Keyboard.Press`). Pass\n"
      "`{ block: false }` to observe the click and let it through.";
  // The second example shows the options as the third argument; with `block` false no block is
  // registered for the click.
  on_button.examples = {
      "Mouse.OnButton(\"Shift+LButton\", () => {\n  Console.Log(\"Shift-click intercepted\");\n});",
      "Mouse.OnButton(\"Ctrl+RButton\", () => {\n  Console.Log(\"Ctrl+right click seen\");\n}, { block: false });"};
  out.push_back(std::move(on_button));

  // Takes the same flag, options and blocking default as OnButton, but its bindings go into a list
  // of their own. A change to the options of one belongs in the other as well.
  auto on_down =
      ApiMethodDoc("OnDown")
          .param("combo", "MouseButtonCombo", "Button combination string, e.g. `\"LButton\"`, `\"Shift+LButton\"`.")
          .param("callback", "() => void", "Function invoked on button-down.")
          .optional_param("options", "MouseButtonOptions",
                          "Optional configuration. See `MouseButtonOptions` for details.");
  on_down.description =
      "Registers a callback fired on button-down, identical to `Mouse.OnButton`.\n"
      "Meant for pairing with a `Mouse.OnUp` handler. The same button names, modifiers and blocking apply.";
  // The press here is blocked by default, yet the release handler still measures the time, as the
  // text of OnUp promises.
  on_down.examples = {
      "let pressedAt = 0;\nMouse.OnDown(\"XButton1\", () => { pressedAt = Date.now(); });\n"
      "Mouse.OnUp(\"XButton1\", () => Console.Log(`held ${Date.now() - pressedAt} ms`));"};
  out.push_back(std::move(on_down));

  // Names the button in the same way as OnDown; the binding picks the up flag instead, so
  // "LButton" means 0x0002 here and 0x0001 there.
  auto on_up =
      ApiMethodDoc("OnUp")
          .param("combo", "MouseButtonCombo", "Button combination string, e.g. `\"LButton\"`, `\"Shift+LButton\"`.")
          .param("callback", "() => void", "Function invoked on button-up.")
          .optional_param("options", "MouseUpOptions", "Optional configuration. See `MouseUpOptions` for details.");
  on_up.description =
      "Registers a callback fired when a mouse button is released. The same button names and modifiers apply.\n"
      "Blocking defaults to `false`; `{ block: true }` suppresses the button-up as well. A button-up whose\n"
      "button-down was blocked by `Mouse.OnButton` or `Mouse.OnDown` is already suppressed, so `Mouse.OnUp`\n"
      "observes it without a block of its own.";
  // Passes `block: false` because a bare "LButton" binding with the default would keep plain left
  // clicks from other applications.
  on_up.examples = {
      "let downAt = 0;\nMouse.OnDown(\"LButton\", () => { downAt = Date.now(); }, { block: false });\n"
      "Mouse.OnUp(\"LButton\", () => Console.Log(`held ${Date.now() - downAt} ms`));"};
  out.push_back(std::move(on_up));
  return out;
}

}  // namespace

// Rendering reads the record itself, so the name, types and methods have to be filled in before
// the text is made. `raw_declarations` is set last, from the finished text.
ApiModuleDoc mouse_docs() {
  ApiModuleDoc doc;
  doc.name = "Mouse";
  doc.types = mouse_types();
  doc.methods = mouse_methods();
  // The aliases go first and end in a blank line, which separates them from the first rendered
  // interface.
  std::string text = kButtonAliases + render_api_declarations({doc});
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // The loop above has removed every newline at the end, however many the renderer left, so the
  // stored text stops at its last declaration.
  doc.raw_declarations = std::move(text);
  return doc;
}

}  // namespace vornic::scripting::api
