/*
 * Builds the script-facing methods of UI handles: visibility and removal by element id, stored
 * values and callbacks by key. The lambdas hold the id or key and the panel pointer, never an
 * element, and look up what they need when called. Data from a script is converted to JSON before
 * any state changes, then stored in the shared panel; reads go the other way through to_script.
 * Changes to visibility, elements or stored values end with a push, so the shown UI follows the
 * panel.
 */
#include "scripting/api/ui_handles.h"

#include "scripting/js/value.h"
#include "scripting/ui/element_tree.h"
#include "scripting/ui/hotkey_capture.h"
#include "scripting/ui/js_convert.h"
#include "scripting/ui/ui_values.h"

namespace vornic::scripting::api {

using nlohmann::json;

namespace {

// A callback registration: a value that cannot be called leaves the earlier one in place.
js::NativeFn register_in(UiCallbackMap ScriptUiState::* map, std::string key, ScriptUiStatePtr panel) {
  // The pointer to member picks the callback map, so one helper serves change, pressed and
  // row-action callbacks. Key and panel are captured by value because the closure runs long after
  // this function has returned.
  return [map, key = std::move(key), panel = std::move(panel)](const js::Call& call) -> JSValueRef {
    // There is one slot per key: a second callable replaces the first instead of joining it.
    if (call.arg_is_function(0)) ((*panel).*map)[key] = js::Value(call.ctx, call.arg(0));
    return call.undefined();
  };
}

// A null result from the conversion means it threw, and the exception is passed on to the calling
// script.
JSValueRef to_script(const js::Call& call, const json& value) {
  JSValueRef thrown = nullptr;
  JSValueRef out = json_to_js_value(call.ctx, value, &thrown);
  return out != nullptr ? out : call.rethrow(thrown);
}

// SetValue of the value elements and the grid: stored, saved and pushed; no callback.
js::NativeFn set_value(std::string key, ScriptUiStatePtr panel) {
  return [key = std::move(key), panel = std::move(panel)](const js::Call& call) -> JSValueRef {
    JSValueRef thrown = nullptr;
    auto value = js_to_json_value(call.ctx, call.arg(0), &thrown);
    // Leaving before the first write keeps the old value in the panel, in storage and on screen
    // when the conversion throws.
    if (!value) return call.rethrow(thrown);
    panel->values[key] = *value;
    persist_ui_value(*panel, key, *value);
    push_script_ui(*panel);
    return call.undefined();
  };
}

}  // namespace

void ui_element_object(JSContextRef ctx, JSObjectRef object, const std::string& id, const ScriptUiStatePtr& panel) {
  auto visibility = [id, panel](bool visible) {
    return [id, panel, visible](const js::Call& call) -> JSValueRef {
      // After Destroy the lookup finds nothing and the flag is skipped, but the push still
      // happens.
      if (auto* e = panel->find_element(id)) e->visible = visible;
      push_script_ui(*panel);
      return call.undefined();
    };
  };
  put_method(ctx, object, "Hide", visibility(false));
  put_method(ctx, object, "Show", visibility(true));
  put_method(ctx, object, "Destroy", [id, panel](const js::Call& call) -> JSValueRef {
    panel->destroy_element(id);
    push_script_ui(*panel);
    return call.undefined();
  });
}

void value_wrapper_object(JSContextRef ctx, JSObjectRef object, const std::string& key, const ScriptUiStatePtr& panel) {
  put_method(ctx, object, "GetValue", [key, panel](const js::Call& call) -> JSValueRef {
    auto it = panel->values.find(key);
    // A key with no stored value reads as null here, whereas the grid's GetValue gives undefined.
    return it == panel->values.end() ? JSValueMakeNull(call.ctx) : to_script(call, it->second);
  });
  put_method(ctx, object, "SetValue", set_value(key, panel));
  put_method(ctx, object, "OnChange", register_in(&ScriptUiState::change_callbacks, key, panel));
}

void hotkey_capture_object(JSContextRef ctx, JSObjectRef object, const std::string& key,
                           const ScriptUiStatePtr& panel) {
  put_method(ctx, object, "GetValue", [key, panel](const js::Call& call) -> JSValueRef {
    auto it = panel->values.find(key);
    // Tests for presence before type, because get_ref throws when the JSON value is not a string.
    // Missing and non-text values both read as empty text.
    const bool text = it != panel->values.end() && it->second.is_string();
    return js::make_string(call.ctx, text ? it->second.get_ref<const std::string&>() : std::string());
  });
  put_method(ctx, object, "SetValue", [key, panel](const js::Call& call) -> JSValueRef {
    JSValueRef thrown = nullptr;
    auto value = js_to_json_value(call.ctx, call.arg(0), &thrown);
    // Only a failed conversion raises an exception in the script.
    if (!value) return call.rethrow(thrown);
    // What is no binding changes nothing, silently.
    if (auto binding = read_script_capture_binding(std::move(*value))) apply_capture_binding(*panel, key, *binding);
    return call.undefined();
  });
  // Shares the map used by the plain value elements, so registrations under an equal key would
  // replace each other.
  put_method(ctx, object, "OnChange", register_in(&ScriptUiState::change_callbacks, key, panel));
  put_method(ctx, object, "OnPressed", register_in(&ScriptUiState::pressed_callbacks, key, panel));
}

void data_grid_object(JSContextRef ctx, JSObjectRef object, const std::string& key, const ScriptUiStatePtr& panel) {
  put_method(ctx, object, "GetValue", [key, panel](const js::Call& call) -> JSValueRef {
    auto it = panel->values.find(key);
    return it == panel->values.end() ? call.undefined() : to_script(call, it->second);
  });
  put_method(ctx, object, "SetValue", set_value(key, panel));
  put_method(ctx, object, "OnRowAction", register_in(&ScriptUiState::row_action_callbacks, key, panel));
}

}  // namespace vornic::scripting::api
