// The documentation record of the Keyboard global, with the KeyEvent and KeySequence types.
#include "scripting/api/module_docs.h"

namespace vornic::scripting::api {

namespace {

// Shared by SendTo, PostMessage and PostKey, which all read the id through read_window_id: decimal
// text of a positive handle. "0", "-1", "65535" (the broadcast handle) and "0x1A" all throw a
// TypeError.
constexpr const char* kWindowIdText = "Window identifier from WindowInfo.id.";

}  // namespace

// Builds the record afresh on each call and returns it by value. Nothing here is derived from
// install_keyboard in keyboard.cpp, so a changed name, parameter or default there has to be
// repeated in these strings by hand.
ApiModuleDoc keyboard_docs() {
  ApiModuleDoc doc;
  doc.name = "Keyboard";

  // Mirrors what key_event_object builds, in the same property order. device_id is the one
  // optional field because that function leaves it out for events without a device path.
  ApiTypeDoc event{"KeyEvent", "Raw keyboard event received by `Keyboard.OnRawEvent`.", {}};
  event = std::move(event)
              .field("type", "\"down\" | \"up\"", "`\"down\"` when the key was pressed, `\"up\"` when it was released.")
              .field("virtual_key", "number", "Windows virtual-key code (e.g. `0x41` for the A key).")
              .field("scan_code", "number", "Hardware scan code of the key.")
              .field("flags", "number", "Raw event flags from the low-level keyboard hook.")
              .optional_field("device_id", "string",
                              "Device path identifying the physical keyboard that generated the event.");

  // The methods are described as fields with function types. Those returning KeySequence can be
  // chained, while Send returns void and so ends the chain. Combos are parsed when queued, so a
  // bad one throws at Hold, Release or Press and not at Send.
  ApiTypeDoc sequence{"KeySequence", "A batch of keyboard actions executed atomically on a single native thread.", {}};
  sequence = std::move(sequence)
                 .field("Hold", "(combo: string) => KeySequence",
                        "Queues a key-down for the given combo without releasing it.")
                 .field("Release", "(combo: string) => KeySequence", "Queues a key-up for a previously held combo.")
                 .field("Press", "(combo: string) => KeySequence", "Queues a full press+release for the given combo.")
                 .field("Sleep", "(ms: number) => KeySequence",
                        "Queues a native-thread sleep (guaranteed timing, not JS event-loop).")
                 .field("Type", "(text: string) => KeySequence", "Queues typing text character-by-character.")
                 .field("Send", "() => void", "Executes all queued steps sequentially and clears the batch.");
  // Both locals are moved from here and must not be read afterwards.
  doc.types = {std::move(event), std::move(sequence)};

  // The delay goes through ToUint32, so 50.9 waits 50 ms; a missing or undefined one gives the
  // stated 0.
  auto type =
      ApiMethodDoc("Type")
          .param("text", "string", "The string to type.")
          .optional_param("delayMs", "number", "Delay in milliseconds between each keystroke. Defaults to `0`.");
  type.description = "Types text character-by-character by simulating individual key presses.";
  type.examples = {"Keyboard.Type(\"Hello, world!\", 50);"};

  // The stated default repeats kDefaultSettleMs in keyboard.cpp. It applies to a missing or
  // undefined argument; null converts to 0 and so asks for no settle.
  auto press =
      ApiMethodDoc("Press")
          .param("keyCombo", "string", "Key combination string, e.g. `\"Ctrl+Shift+T\"`, `\"Alt+F4\"`, `\"Enter\"`.")
          .optional_param("settleMs", "number",
                          "Delay in milliseconds between modifier press and key press. Defaults to `5`.");
  press.description =
      "Sends a key combination (press then release).\n"
      "Format: modifier keys joined with `+` before the main key. Either-side modifiers: `Ctrl`, `Shift`, `Alt`, "
      "`Win`. Lateral modifiers: `LCtrl`, `RCtrl`, `LShift`, `RShift`, `LAlt`, `RAlt`, `LWin`, `RWin`.";
  press.remarks =
      "This is foreground input: the active window receives the keys. Use `Keyboard.PostKey()` to reach a window in "
      "the background.";
  press.examples = {"Keyboard.Press(\"Ctrl+Shift+T\"); // reopen the last closed tab\nKeyboard.Press(\"Alt+F4\");"};

  // The parameter is called key but takes a whole combination, parsed by the same parser as Press.
  auto hold = ApiMethodDoc("Hold").param("key", "string", "Key combination string, e.g. `\"Shift\"`, `\"Ctrl+A\"`.");
  hold.description =
      "Presses and holds a key or key combination without releasing it.\n"
      "Call `Keyboard.Release()` with the same text to let it go.";
  hold.examples = {"Keyboard.Hold(\"Shift\");\nKeyboard.Type(\"hello\"); // types HELLO\nKeyboard.Release(\"Shift\");"};

  // Release parses its text anew and looks up no earlier Hold, so it is the combination named that
  // counts.
  auto release =
      ApiMethodDoc("Release").param("key", "string", "Key combination string that was passed to `Keyboard.Hold()`.");
  release.description = "Releases a previously held key or key combination.";
  release.examples = {"Keyboard.Release(\"Shift\");"};

  // Named apart from the KeySequence type's local above. The method takes no arguments, and each
  // call gives a new object with its own empty queue.
  ApiMethodDoc sequence_method("Sequence");
  sequence_method.description =
      "Creates a `KeySequence` builder whose steps run one after another on a single native thread.\n"
      "Queue steps with the chained methods and execute them with `.Send()`.";
  sequence_method.remarks =
      "Meant for tight key sequences that need precise timing between keys; prefer it over separate "
      "`Hold`/`Press`/`Release` calls.";
  sequence_method.returns = "KeySequence";
  // The first three calls only fill the queue; the keys move at Send, which empties it, so the
  // same object can be filled again.
  sequence_method.examples = {
      "Keyboard.Sequence()\n  .Hold(\"Ctrl\")\n  .Press(\"C\")\n  .Release(\"Ctrl\")\n  .Send();"};

  // The callback is not checked at registration: a value that cannot be called is accepted without
  // an error and skipped when an event arrives.
  auto on_raw =
      ApiMethodDoc("OnRawEvent")
          .param("callback", "(event: KeyEvent) => void", "Handler receiving a `KeyEvent` for each keyboard event.");
  on_raw.description =
      "Registers a callback for every raw keyboard event (key down and key up).\n"
      "The script enters an event loop and stays alive while the handler is registered.";
  on_raw.remarks =
      "Use `event.device_id` to tell keyboards apart, or inspect virtual-key codes before any hotkey matching.";
  on_raw.examples = {
      "Keyboard.OnRawEvent((event) => {\n"
      "  if (event.virtual_key === 0x41 && event.type === \"down\") Console.Log(\"A pressed\");\n"
      "});"};

  // Between the focus request and the key press the call waits 50 ms for the window to take the
  // focus, and a script stop during that wait ends it with no key sent. The press then uses the
  // fixed 5 ms settle, hence no settleMs parameter here.
  auto send_to = ApiMethodDoc("SendTo")
                     .param("windowId", "string", kWindowIdText)
                     .param("keyCombo", "string", "Key combination string, e.g. `\"Ctrl+C\"`, `\"Enter\"`.");
  send_to.description =
      "Focuses a window and sends a key combination to it (`Window.Focus()` then `Keyboard.Press()`).";
  send_to.remarks =
      "The window is brought to the front before the key is sent. Use `Keyboard.PostKey()` to deliver keys in the "
      "background.";
  send_to.examples = {
      "const win = Window.Find({ process: \"notepad\" })[0];\n"
      "if (win) Keyboard.SendTo(win.id, \"Ctrl+A\");"};

  // Unlike PostKey, nothing is worked out for the caller: message, wParam and lParam are numbers
  // the script must compose itself.
  auto post_message = ApiMethodDoc("PostMessage")
                          .param("windowId", "string", kWindowIdText)
                          .param("message", "number", "Windows message constant (e.g. `0x0100` for WM_KEYDOWN).")
                          .param("wParam", "number", "wParam value for the message.")
                          .param("lParam", "number", "lParam value for the message.");
  post_message.description =
      "Posts a window message to a specific window using PostMessageW.\nFor low-level message injection.";
  post_message.remarks =
      "Works in the background without focusing the window. Unreliable for games that read raw input or "
      "DirectInput; good for standard Win32 and WPF applications.";
  // The lParam values follow the layout of key_lparam: 0x001E0001 is repeat count 1 plus scan code
  // 0x1E shifted left by 16, and the release adds bits 30 and 31, giving 0xC01E0001.
  post_message.examples = {
      "const WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, VK_A = 0x41;\n"
      "Keyboard.PostMessage(win.id, WM_KEYDOWN, VK_A, 0x001E0001);\n"
      "Keyboard.PostMessage(win.id, WM_KEYUP, VK_A, 0xC01E0001);"};

  // The combination is parsed before anything is posted, so a bad one throws without leaving a
  // modifier down in the window.
  auto post_key = ApiMethodDoc("PostKey")
                      .param("windowId", "string", kWindowIdText)
                      .param("keyCombo", "string", "Key combination string, e.g. `\"Ctrl+V\"`, `\"A\"`.");
  post_key.description =
      "Posts `WM_KEYDOWN` and `WM_KEYUP` messages for a key combination to a window, including modifier keys and "
      "scan codes.";
  // The right order means modifiers go down first and come up last, in reverse: "Ctrl+V" posts
  // Ctrl down, V down, V up, Ctrl up.
  post_key.remarks =
      "Background key injection without focusing the window; the modifiers are posted in the right order around "
      "the key. Unreliable for games and DirectInput.";
  post_key.examples = {
      "const win = Window.Find({ process: \"notepad\" })[0];\n"
      "if (win) Keyboard.PostKey(win.id, \"Ctrl+V\");"};

  // Listed in the order install_keyboard registers them. A method documented above but left out of
  // this list would not reach the record, and the locals are moved from here.
  doc.methods = {std::move(type),    std::move(press),           std::move(hold),
                 std::move(release), std::move(sequence_method), std::move(on_raw),
                 std::move(send_to), std::move(post_message),    std::move(post_key)};
  return doc;
}

}  // namespace vornic::scripting::api
