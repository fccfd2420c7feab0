// The documentation record of the Window global.
#include "scripting/api/module_docs.h"

namespace vornic::scripting::api {

// Builds a new record on each call: first the types that the signatures mention, then one entry
// per method, all moved into the record at the end. The texts are tied to the behaviour by hand
// only, so a change to a method that install_window registers, to its arguments or to its result
// has to be repeated here.
ApiModuleDoc window_docs() {
  ApiModuleDoc doc;
  doc.name = "Window";

  // Other entries refer to this type by its name as plain text, so a rename must also reach the
  // bounds field of WindowInfo.
  ApiTypeDoc bounds{"WindowBounds", "Bounding rectangle of a window in screen pixel coordinates.", {}};
  bounds = std::move(bounds)
               .field("x", "number", "Left edge X coordinate.")
               .field("y", "number", "Top edge Y coordinate.")
               .field("width", "number", "Width in pixels.")
               .field("height", "number", "Height in pixels.");
  // The field names have to equal the property names that window_info_object sets. Values can be
  // blank: processName is empty when the process cannot be opened, and the bounds are all zero
  // when the rectangle cannot be read.
  ApiTypeDoc info{"WindowInfo", "Information about a window returned by the Window API.", {}};
  info = std::move(info)
             .field("id", "string", "Opaque window identifier (string-encoded handle). Pass to other Window methods.")
             .field("title", "string", "The window title bar text.")
             .field("processName", "string", "Executable file name of the owning process (e.g. `\"chrome.exe\"`).")
             .field("pid", "number", "Process ID of the owning process.")
             .field("bounds", "WindowBounds", "Window position and size.");
  // Both fields are optional in the code too: an empty object filters nothing and yields every
  // visible window that has a title, while an argument that is no object yields an empty array.
  ApiTypeDoc query{"WindowQuery", "Query filter for `Window.Find`. At least one field should be provided.", {}};
  query = std::move(query)
              .optional_field("title", "string",
                              "Filter by window title. Treated as a regular expression if valid, otherwise falls back "
                              "to substring match.")
              .optional_field("process", "string", "Filter by process name (case-insensitive substring match).");
  // The three locals are given up here, so further fields must be added above this line.
  doc.types = {std::move(bounds), std::move(info), std::move(query)};

  ApiMethodDoc get_active("GetActive");
  get_active.description =
      "Returns information about the currently active (foreground) window,\n"
      "or `null` if no window is focused.";
  get_active.remarks =
      "ALWAYS check for `null` before accessing properties \u2014 the return value is `null` when the desktop or no "
      "focusable window is active.";
  get_active.returns = "WindowInfo | null";
  get_active.examples = {
      "const win = Window.GetActive();\n"
      "if (win) {\n"
      "  Console.Log(`${win.title} - ${win.processName}`);\n"
      "}"};

  auto find =
      ApiMethodDoc("Find").param("query", "WindowQuery", "Object with optional `title` and/or `process` filters.");
  find.description = "Finds all visible windows matching the given filter criteria.";
  // The pattern may match anywhere in the title and respects case, so "report" does not find
  // "Report 12". For the process both sides are lowercased first, so "NOTE" finds "notepad.exe".
  find.remarks =
      "The `title` filter is treated as a regular expression when valid, falling back to substring match if the "
      "pattern is invalid. The `process` filter is always a case-insensitive substring match on the executable name.";
  find.returns = "WindowInfo[]";
  find.returns_description = "An array of matching `WindowInfo` objects. Empty array if none match.";
  // Backslashes are escaped twice, once for C++ and once for the script: four here print as two in
  // the example, and the pattern finally receives \d+. Destructuring an empty array leaves the
  // variable undefined, which is why the other examples test it before use.
  find.examples = {
      "// By process name\n"
      "const editors = Window.Find({ process: \"notepad\" });\n"
      "// By title pattern\n"
      "const reports = Window.Find({ title: \"^Report \\\\d+\" });\n"
      "// Both filters combined\n"
      "const [first] = Window.Find({ title: \"Untitled\", process: \"notepad\" });"};

  auto focus = ApiMethodDoc("Focus").param("windowId", "string", "The `id` from a `WindowInfo` object.");
  focus.description = "Brings the specified window to the foreground.";
  focus.returns = "boolean";
  // False covers both an id that names no current window and a refusal by the system.
  focus.returns_description = "`true` if the window was successfully focused.";
  focus.examples = {
      "const [win] = Window.Find({ process: \"notepad\" });\n"
      "if (win) {\n"
      "  Console.Log(Window.Focus(win.id) ? \"focused\" : \"focus failed\");\n"
      "}"};

  // The parameter order is the argument order that the method reads by index: id 0, x 1, y 2, w 3,
  // h 4.
  auto move = ApiMethodDoc("Move")
                  .param("windowId", "string", "The `id` from a `WindowInfo` object.")
                  .param("x", "number", "New left edge X coordinate in pixels.")
                  .param("y", "number", "New top edge Y coordinate in pixels.")
                  .optional_param("w", "number", "New width in pixels. Omit to keep the current width.")
                  .optional_param("h", "number", "New height in pixels. Omit to keep the current height.");
  move.description = "Moves and optionally resizes a window.";
  move.returns = "boolean";
  move.returns_description = "`true` if the operation succeeded.";
  move.examples = {
      "const [win] = Window.Find({ process: \"notepad\" });\n"
      "if (win) {\n"
      "  Window.Move(win.id, 0, 0, 1920, 1080);\n"
      "  Window.Move(win.id, 100, 100); // keeps the size\n"
      "}"};

  auto close = ApiMethodDoc("Close").param("windowId", "string", "The `id` from a `WindowInfo` object.");
  // No return type is documented because the script gets undefined whether or not the id named a
  // window; the request is posted without waiting for the window to react.
  close.description =
      "Sends a close request (WM_CLOSE) to the specified window.\n"
      "The window may prompt the user before closing.";
  close.remarks =
      "Equivalent to clicking the X button \u2014 the application handles the message and may show a save dialog or "
      "ignore the request. Use with care on unsaved documents.";
  // The two anchors demand the whole title; without them any longer title containing this text
  // would match and could be closed.
  close.examples = {
      "const [win] = Window.Find({ title: \"^Untitled - Notepad$\" });\n"
      "if (win) Window.Close(win.id);"};

  auto on_activated = ApiMethodDoc("OnActivated")
                          .param("callback", "(win: WindowInfo) => void",
                                 "Handler receiving the newly activated window's `WindowInfo`.");
  // Registrations add up: each call appends another handler and leaves the earlier ones in place.
  on_activated.description =
      "Registers a callback that fires whenever a different window becomes the foreground window.\n"
      "The script enters an event loop and stays alive as long as this handler is registered.";
  on_activated.remarks =
      "USE CASE: Profile-style window-aware automation \u2014 run different logic depending on which application is "
      "currently focused.";
  on_activated.examples = {
      "Window.OnActivated((win) => {\n"
      "  Console.Log(`Now active: ${win.processName}`);\n"
      "});"};

  // This list is separate from the method chain in install_window, so a new method must be added
  // to both.
  doc.methods = {std::move(get_active), std::move(find),  std::move(focus),
                 std::move(move),       std::move(close), std::move(on_activated)};
  return doc;
}

}  // namespace vornic::scripting::api
