// The documentation record of the System global.
#include "scripting/api/module_docs.h"

namespace vornic::scripting::api {

// Text for the five methods install_system registers, in the same order. It is kept by hand, so
// behaviour changed there must be changed here too.
ApiModuleDoc system_docs() {
  ApiModuleDoc doc;
  doc.name = "System";

  auto sleep = ApiMethodDoc("Sleep").param("ms", "number", "Duration to sleep in milliseconds.");
  sleep.description = "Blocks the script thread for the specified duration.";
  // Handlers run inside the Sleep call, one event at a time, and the deadline is looked at again
  // only once the queue is empty. Slow handlers can therefore make a sleep last longer than `ms`.
  // Stopping the script ends the sleep with an error.
  sleep.remarks =
      "Hotkey, hotstring, and window-activation callbacks continue to fire during sleep \u2014 the event loop "
      "remains active on the blocking thread.";
  sleep.examples = {"System.Sleep(500); // pause for half a second"};

  ApiMethodDoc get_clipboard("GetClipboard");
  get_clipboard.description =
      "Reads the current text content of the system clipboard.\nReturns an empty string if no text is available.";
  // Only the absence of text gives an empty string; a read that fails throws instead.
  get_clipboard.remarks =
      "The result is an empty string, never null, when the clipboard holds no text or holds non-text content such "
      "as an image.";
  get_clipboard.examples = {"const text = System.GetClipboard();\nif (text !== \"\") Console.Log(text);"};
  get_clipboard.returns = "string";

  auto set_clipboard = ApiMethodDoc("SetClipboard").param("text", "string", "The text to place on the clipboard.");
  set_clipboard.description = "Writes text to the system clipboard, replacing its current content.";
  set_clipboard.examples = {"System.SetClipboard(\"Hello, world!\");"};

  auto encode = ApiMethodDoc("Base64Encode").param("text", "string", "The plain text to encode.");
  encode.description = "Encodes a UTF-8 string to its Base64 representation.";
  encode.returns = "string";
  encode.returns_description = "The Base64-encoded string.";
  // Five bytes make one full group of three and one of two, hence eight characters with a single
  // `=` at the end.
  encode.examples = {"const encoded = System.Base64Encode(\"hello\"); // \"aGVsbG8=\""};

  auto decode = ApiMethodDoc("Base64Decode").param("base64", "string", "The Base64-encoded string.");
  decode.description = "Decodes a Base64 string back to UTF-8 text.";
  // Base64 is checked first, then the decoded bytes. "/w==" passes the first check but decodes to
  // the byte FF, which no UTF-8 character starts with, so it throws too.
  decode.remarks = "Throws a runtime error if the input is not valid Base64 or does not decode to valid UTF-8.";
  decode.returns = "string";
  decode.returns_description = "The decoded plain text.";
  decode.examples = {"const text = System.Base64Decode(\"aGVsbG8=\"); // \"hello\""};

  doc.methods = {std::move(sleep), std::move(get_clipboard), std::move(set_clipboard), std::move(encode),
                 std::move(decode)};
  return doc;
}

}  // namespace vornic::scripting::api
