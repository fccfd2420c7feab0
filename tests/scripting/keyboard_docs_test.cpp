// The Keyboard module's declarations as the script editor receives them.
#include <gtest/gtest.h>

#include "scripting/api/modules.h"
#include "scripting/api_docs.h"

namespace vornic::scripting::api {
namespace {

TEST(KeyboardDocsTest, TypesThenTheNineMethodsInOrder) {
  const std::string text = render_api_declarations({keyboard_docs()});
  // End of the search so far: the start of the last piece found, so each piece must stand at or
  // after the one before it.
  std::size_t at = 0;
  // Order is checked, not adjacency, so other text may stand between two pieces. Hold appears in
  // two forms: with a colon as a property of KeySequence, and with a parameter list as a method of
  // Keyboard.
  for (const char* piece :
       {"interface KeyEvent {", "  type: \"down\" | \"up\";", "  virtual_key: number;", "  scan_code: number;",
        "  flags: number;", "  device_id?: string;", "interface KeySequence {",
        "  Hold: (combo: string) => KeySequence;", "  Send: () => void;",
        "  Type(text: string, delayMs?: number): void;", "  Press(keyCombo: string, settleMs?: number): void;",
        "  Hold(key: string): void;", "  Release(key: string): void;", "  Sequence(): KeySequence;",
        "  OnRawEvent(callback: (event: KeyEvent) => void): void;",
        "  SendTo(windowId: string, keyCombo: string): void;",
        "  PostMessage(windowId: string, message: number, wParam: number, lParam: number): void;",
        "  PostKey(windowId: string, keyCombo: string): void;", "declare const Keyboard: KeyboardAPI;"}) {
    const auto found = text.find(piece, at);
    // Stops at the first missing piece, since npos as the next starting point would make every
    // later search fail too.
    ASSERT_NE(found, std::string::npos) << piece << "\n" << text;
    at = found;
  }
}

}  // namespace
}  // namespace vornic::scripting::api
