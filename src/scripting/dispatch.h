// The branches of dispatch_script_event, one per kind of event, each in its own file
// (dispatch_<kind>.cpp) beside the API module whose handlers it matches.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <initializer_list>
#include <span>
#include <vector>

#include "scripting/event_loop.h"
#include "scripting/invoke_callback.h"
#include "scripting/js/value.h"

namespace vornic::scripting {

// What every branch reads: the script's context, registry, dispatch state and log.
struct DispatchContext {
  JSContextRef ctx;
  const ScriptCallbacksPtr& registry;
  ScriptDispatchState& state;
  ScriptLogList& logs;
  const shell::App& app;
  const records::Uuid& id;

  // Calls `handler` with `args` through invoke_callback (which reports what it throws).
  void call(const js::Value& handler, std::initializer_list<JSValueRef> args) const {
    invoke_callback(ctx, handler.get(), std::span<const JSValueRef>(args.begin(), args.size()), logs, app, id);
  }
};

// Calls every handler of `list` (taken by value: callbacks may change the registry) with
// `make_arg()`, built once and only when the list is not empty.
template <class MakeArg>
void call_each(const DispatchContext& d, std::vector<js::Value> list, MakeArg make_arg) {
  if (list.empty()) return;
  js::Value arg(d.ctx, make_arg());
  for (const auto& handler : list) d.call(handler, {arg.get()});
}

void dispatch_keyboard_event(const DispatchContext& d, const hooks::RawKeyEvent& event);
void dispatch_mouse_event(const DispatchContext& d, const records::MouseEventData& event);
void dispatch_hid_event(const DispatchContext& d, const hooks::HidReport& report);
void dispatch_focus_event(const DispatchContext& d);
void dispatch_ui_action(const DispatchContext& d, UiAction action);

}  // namespace vornic::scripting
