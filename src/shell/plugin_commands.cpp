/*
 * Carries out the page calls that the shell answers itself, such as window moves, dialogs and
 * opening a link. A call passes the authority check, is looked up by its full name in a fixed
 * table, and goes to a handler that reads loosely typed JSON arguments and answers through the
 * call's responder. Handlers that need a window get it through one helper, which rejects the call
 * itself when there is none, so they just stop. Dialog handlers return before the answer is given:
 * their callbacks send it once the user has chosen.
 */
#include "shell/plugin_commands.h"

#include <fmt/format.h>

#include <map>

namespace vornic::shell {

namespace {

using Handler = void (*)(Invocation& call, const Json& args);

// Gives a reference either into `args` or to one shared null, so the result must not outlive
// `args`. A missing name and arguments that are no object both come back as null, which fails each
// type test the callers make; they need no separate check for absence.
const Json& arg(const Json& args, const char* name) {
  static const Json null;
  if (!args.is_object()) return null;
  auto it = args.find(name);
  return it == args.end() ? null : *it;
}

// The window the operation is for: the optional `label`, "main" by default.
std::optional<Window> target(Invocation& call, const Json& args) {
  // A label that is not a text, such as 5, counts as absent and also means "main". When no window
  // has the name, the call is already rejected here, so a caller that gets nothing back must not
  // answer again.
  const Json& label = arg(args, "label");
  const std::string name = label.is_string() ? label.get<std::string>() : "main";
  auto w = call.app.get_window(name);
  if (!w) call.responder.reject(Json(fmt::format("window {} not found", name)));
  return w;
}

// Success carries no value, so the page receives null.
void answer(Invocation& call, const Status& s) {
  if (s)
    call.responder.resolve(nullptr);
  else
    call.responder.reject(Json(s.error()));
}

// The test asks whether there is a result at all, not whether it is true: a query that yields
// false still resolves, with false, and only an error rejects.
void answer(Invocation& call, const Result<bool>& r) {
  if (r)
    call.responder.resolve(*r);
  else
    call.responder.reject(Json(r.error()));
}

// [r, g, b] or [r, g, b, a], 0 to 255 each.
std::optional<Rgba> colour(const Json& value) {
  if (!value.is_array() || (value.size() != 3 && value.size() != 4)) return std::nullopt;
  // Alpha starts at 255, so [10, 20, 30] gives an opaque colour, while a fourth value overwrites
  // it.
  std::uint8_t c[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Fractions are refused even when whole in value: 255.0 is no integer here.
    if (!value[i].is_number_integer()) return std::nullopt;
    const auto v = value[i].get<std::int64_t>();
    // Checked in 64 bits before the narrowing below, which would otherwise turn 256 into 0.
    if (v < 0 || v > 255) return std::nullopt;
    c[i] = static_cast<std::uint8_t>(v);
  }
  return Rgba{c[0], c[1], c[2], c[3]};
}

// The window method is a template argument, not a captured value, so each instance is a plain
// function that fits the `Handler` pointer in the table.
template <Status (Window::*op)() const>
void window_op(Invocation& call, const Json& args) {
  if (auto w = target(call, args)) answer(call, ((*w).*op)());
}

template <Result<bool> (Window::*query)() const>
void window_query(Invocation& call, const Json& args) {
  if (auto w = target(call, args)) answer(call, ((*w).*query)());
}

template <Status (Window::*op)(Rgba) const>
void background(Invocation& call, const Json& args) {
  // The colour is checked before the window is looked up, so a call wrong in both gets the colour
  // message, and only one rejection is sent.
  auto c = colour(arg(args, "color"));
  if (!c) return (void)call.responder.reject(Json("color must be [r, g, b, a] with values from 0 to 255"));
  if (auto w = target(call, args)) answer(call, ((*w).*op)(*c));
}

void window_title(Invocation& call, const Json& args) {
  auto w = target(call, args);
  if (!w) return;
  // The title comes from the context's configured windows, matched by label, and not from the
  // window itself. A window without an entry there answers an empty text.
  for (const auto& config : call.app.context().windows)
    if (config.label == w->label()) return (void)call.responder.resolve(config.title);
  call.responder.resolve("");
}

void shell_open(Invocation& call, const Json& args) {
  const Json& path = arg(args, "path");
  if (!path.is_string()) return (void)call.responder.reject(Json("path must be a text"));
  const std::string url = path.get<std::string>();
  // Without a colon, find gives npos and substr takes the whole text, so a bare "http" would pass
  // as a scheme; the separate test for a colon below refuses it.
  const std::string scheme = url.substr(0, url.find(':'));
  std::string lower;
  for (char c : scheme) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Links of the interface go to the browser; nothing else (files, other handlers) is opened.
  if (url.find(':') == std::string::npos || (lower != "http" && lower != "https"))
    return (void)call.responder.reject(Json("only http and https addresses are opened"));
  answer(call, call.app.open(url));
}

void app_version(Invocation& call, const Json&) { call.responder.resolve(call.app.context().version); }
void app_name(Invocation& call, const Json&) { call.responder.resolve(call.app.context().product_name); }
void app_identifier(Invocation& call, const Json&) { call.responder.resolve(call.app.context().identifier); }

void process_exit(Invocation& call, const Json& args) {
  const Json& code = arg(args, "code");
  // Answered before the exit is asked for, so the reply does not depend on what still runs
  // afterwards. A code that is missing or no integer exits with 0.
  call.responder.resolve(nullptr);
  call.app.exit(code.is_number_integer() ? code.get<int>() : 0);
}

std::string text_arg(const Json& args, const char* name) {
  const Json& v = arg(args, name);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// open {multiple, directory, title, defaultPath, filters: [{name, extensions}]} -> a path, a
// list of paths (multiple), or null when cancelled.
void dialog_open(Invocation& call, const Json& args) {
  FileDialog dialog;
  const bool multiple = arg(args, "multiple").is_boolean() && arg(args, "multiple").get<bool>();
  const bool directory = arg(args, "directory").is_boolean() && arg(args, "directory").get<bool>();
  // A folder choice wins over `multiple` when both are set, but `multiple` still shapes the
  // answer: the chosen folder then comes back in a list.
  dialog.mode = directory  ? FileDialog::Mode::PickFolder
                : multiple ? FileDialog::Mode::OpenFiles
                           : FileDialog::Mode::OpenFile;
  dialog.title = text_arg(args, "title");
  dialog.directory = text_arg(args, "defaultPath");
  if (const Json& filters = arg(args, "filters"); filters.is_array())
    for (const auto& f : filters) {
      FileFilter filter;
      filter.name = text_arg(f, "name");
      if (const Json& ext = arg(f, "extensions"); ext.is_array())
        for (const auto& e : ext)
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      dialog.filters.push_back(std::move(filter));
    }
  // The callback keeps its own copy of the responder and does not refer to `call`, which it may
  // outlive.
  Responder responder = call.responder;
  call.app.file_dialog(dialog, [responder, multiple](std::optional<std::vector<std::string>> chosen) {
    // An empty choice is treated as a cancel, which also keeps front() below from reading an empty
    // list.
    if (!chosen || chosen->empty()) return (void)responder.resolve(nullptr);
    if (multiple) return (void)responder.resolve(Json(*chosen));
    responder.resolve(chosen->front());
  });
}

// One body serves the three message dialogs. With the Ok button alone there is nothing to choose,
// so the page gets null; the other two answer true or false. An unknown or missing `kind` shows as
// Info.
template <MessageButtons buttons>
void dialog_message(Invocation& call, const Json& args) {
  MessageDialog dialog;
  dialog.title = text_arg(args, "title");
  dialog.message = text_arg(args, "message");
  const std::string kind = text_arg(args, "kind");
  dialog.kind = kind == "error" ? MessageKind::Error : kind == "warning" ? MessageKind::Warning : MessageKind::Info;
  dialog.buttons = buttons;
  Responder responder = call.responder;
  call.app.message_dialog(dialog, [responder](bool yes) {
    if (buttons == MessageButtons::Ok)
      responder.resolve(nullptr);
    else
      responder.resolve(yes);
  });
}

// Built once, on first use. The keys are views of string literals, which last as long as the
// program; a key made from a temporary string would dangle. Names must match exactly, including
// case.
const std::map<std::string_view, Handler>& handlers() {
  static const std::map<std::string_view, Handler> table = {
      {"plugin:app|identifier", app_identifier},
      {"plugin:app|name", app_name},
      {"plugin:app|version", app_version},
      {"plugin:dialog|ask", dialog_message<MessageButtons::YesNo>},
      {"plugin:dialog|confirm", dialog_message<MessageButtons::OkCancel>},
      {"plugin:dialog|message", dialog_message<MessageButtons::Ok>},
      {"plugin:dialog|open", dialog_open},
      {"plugin:process|exit", process_exit},
      {"plugin:shell|open", shell_open},
      {"plugin:webview|set_webview_background_color", background<&Window::set_webview_background_color>},
      {"plugin:window|close", window_op<&Window::close>},
      {"plugin:window|internal_toggle_maximize", window_op<&Window::toggle_maximize>},
      {"plugin:window|is_focused", window_query<&Window::is_focused>},
      {"plugin:window|is_maximized", window_query<&Window::is_maximized>},
      {"plugin:window|is_minimized", window_query<&Window::is_minimized>},
      {"plugin:window|is_visible", window_query<&Window::is_visible>},
      {"plugin:window|minimize", window_op<&Window::minimize>},
      {"plugin:window|set_background_color", background<&Window::set_background_color>},
      {"plugin:window|set_focus", window_op<&Window::set_focus>},
      {"plugin:window|show", window_op<&Window::show>},
      {"plugin:window|start_dragging", window_op<&Window::start_dragging>},
      {"plugin:window|title", window_title},
      {"plugin:window|toggle_maximize", window_op<&Window::toggle_maximize>},
      {"plugin:window|unminimize", window_op<&Window::unminimize>},
  };
  return table;
}

}  // namespace

bool invoke_plugin_command(Invocation& call) {
  // compare stops at the end of a command shorter than the prefix, which then simply differs.
  if (call.command.compare(0, kPluginPrefix.size(), kPluginPrefix) != 0) return false;
  // Pages reach the shell only from the application's own origin: the backends take no
  // message from elsewhere.
  if (auto allowed = call.app.context().authority.resolve(call.command, call.window, true); !allowed) {
    // The authority is asked before the table, so a refused name is answered here even if no
    // handler exists for it; returning true keeps the caller from passing it on.
    call.responder.reject(Json(allowed.error()));
    return true;
  }
  auto it = handlers().find(call.command);
  if (it == handlers().end()) return false;  // the program's command table may carry it
  const Json& args = call.payload.json();
  it->second(call, args);
  return true;
}

}  // namespace vornic::shell
