// The documentation record of the Hotstring global.
#include "scripting/api/module_docs.h"

namespace vornic::scripting::api {

ApiModuleDoc hotstring_docs() {
  ApiModuleDoc doc;
  doc.name = "Hotstring";

  // The union follows the test in Register: a function is kept as the callback, and anything else
  // is converted to text. The declared type is therefore narrower than what runs, where 42 is
  // accepted and becomes "42".
  auto reg = ApiMethodDoc("Register")
                 .param("trigger", "string", "The text sequence that activates the hotstring (e.g. `\"btw\"`).")
                 .param("replacement", "string | (() => void)",
                        "Either a replacement string (e.g. `\"by the way\"`) or a callback function that runs custom "
                        "logic when the trigger is typed.");
  reg.description =
      "Registers a hotstring trigger. When the user types the trigger text,\n"
      "it is automatically erased and replaced with the replacement text,\n"
      "or the callback function is invoked.";
  // For "btw" that means three backspaces before the replacement.
  reg.remarks =
      "The trigger is erased by sending backspace keystrokes equal to its length, then the replacement is typed. "
      "Use the callback form for replacements that require scripted logic (e.g. inserting the current date).";
  reg.examples = {
      "Hotstring.Register(\"btw\", \"by the way\");\n"
      "Hotstring.Register(\"ddate\", () => {\n"
      "  Keyboard.Type(new Date().toLocaleDateString());\n"
      "});"};

  // The trigger is compared as exact text, so "Btw" does not remove "btw". If the same trigger was
  // registered twice, one call removes both entries.
  auto unregister =
      ApiMethodDoc("Unregister")
          .param("trigger", "string", "The same trigger string that was passed to `Hotstring.Register()`.");
  unregister.description = "Removes a previously registered hotstring so it no longer triggers.";
  unregister.examples = {"Hotstring.Unregister(\"btw\");"};

  doc.methods = {std::move(reg), std::move(unregister)};
  return doc;
}

}  // namespace vornic::scripting::api
