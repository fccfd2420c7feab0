// The method groups that the `UI` builders attach to the handles they return. A handle
// holds no element: each method finds its element by internal id, or its value by key, at
// every call, so a handle outlives its element harmlessly.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <optional>
#include <string>

#include "scripting/js/function.h"
#include "scripting/ui/ui_state.h"

namespace vornic::scripting::api {

// Sets `name` on `object` to a native function running `fn`; a refusal is dropped.
void put_method(JSContextRef ctx, JSObjectRef object, const char* name, js::NativeFn fn);

// The seventeen builders and Clear; `container` none for the root `UI`.
void ui_container_object(JSContextRef ctx, JSObjectRef object, const std::optional<std::string>& container,
                         const ScriptUiStatePtr& panel);
// Hide, Show, Destroy, bound to the element's internal id.
void ui_element_object(JSContextRef ctx, JSObjectRef object, const std::string& id, const ScriptUiStatePtr& panel);
// GetValue, SetValue, OnChange of the value elements, bound to the key.
void value_wrapper_object(JSContextRef ctx, JSObjectRef object, const std::string& key, const ScriptUiStatePtr& panel);
// GetValue, SetValue, OnChange, OnPressed of a hotkey capture.
void hotkey_capture_object(JSContextRef ctx, JSObjectRef object, const std::string& key, const ScriptUiStatePtr& panel);
// GetValue, SetValue, OnRowAction of a data grid.
void data_grid_object(JSContextRef ctx, JSObjectRef object, const std::string& key, const ScriptUiStatePtr& panel);
// AddTab, bound to the tab group's internal id.
void tab_group_object(JSContextRef ctx, JSObjectRef object, const std::string& group, const ScriptUiStatePtr& panel);

}  // namespace vornic::scripting::api
