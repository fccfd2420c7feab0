// A panel action reaches the element's callback and updates its saved value. The panel is
// changed, saved and pushed first; its callbacks run after, with nothing of it held, so
// they may use the panel's methods (or sleep and handle further actions) freely.
#include <optional>

#include "scripting/dispatch.h"
#include "scripting/ui/data_grid.h"
#include "scripting/ui/element_tree.h"
#include "scripting/ui/hotkey_capture.h"
#include "scripting/ui/js_convert.h"
#include "scripting/ui/ui_state.h"
#include "scripting/ui/ui_values.h"
#include "shell/outside_json.h"

namespace vornic::scripting {

using nlohmann::json;

namespace {

std::optional<js::Value> find_callback(const UiCallbackMap& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// A JSON value as the callback's argument; undefined when the engine refuses it.
js::Value script_value(JSContextRef ctx, const json& value) {
  JSValueRef out = json_to_js_value(ctx, value);
  return js::Value(ctx, out != nullptr ? out : JSValueMakeUndefined(ctx));
}

void row_action(const DispatchContext& d, const ScriptUiStatePtr& panel, const std::string& key,
                const std::string& text) {
  auto action = parse_row_action(text);
  if (!action || action->kind == RowAction::Kind::Other) return;
  json row;
  if (action->kind == RowAction::Kind::Cell) {
    auto rows = panel->values.find(key);
    if (rows != panel->values.end()) edit_grid_cell(rows->second, action->row, action->column, action->value);
    // Saved and pushed even when no cell changed, so the interface's grid is set right.
    const json* current = rows != panel->values.end() ? &rows->second : nullptr;
    persist_ui_value(*panel, key, current != nullptr ? *current : json(nullptr));
    push_script_ui(*panel);
    row = grid_row(current, action->row);
  } else {
    auto rows = panel->values.find(key);
    row = grid_row(rows != panel->values.end() ? &rows->second : nullptr, action->row);
  }
  auto callback = find_callback(panel->row_action_callbacks, key);
  if (!callback) return;
  js::Value index(d.ctx, JSValueMakeNumber(d.ctx, static_cast<double>(action->row)));
  js::Value column(d.ctx, js::make_string(d.ctx, action->column));
  js::Value data = script_value(d.ctx, row);
  d.call(*callback, {index.get(), column.get(), data.get()});
}

void value_action(const DispatchContext& d, const ScriptUiStatePtr& panel, const std::string& key,
                  const std::string& text) {
  // Text that is not JSON is dropped: storing null would wipe the saved value.
  auto parsed = shell::parse_outside_json(text, text.size(), kUiValueMaxDepth);
  if (!parsed) return;
  json change;
  if (panel->has_keyed_element(key, UiElementKind::HotkeyCapture)) {
    auto binding = read_capture_binding(*parsed);
    if (!binding) return;
    change = binding->display;
    apply_capture_binding(*panel, key, *binding);
  } else {
    panel->values[key] = *parsed;
    persist_ui_value(*panel, key, *parsed);
    push_script_ui(*panel);
    change = std::move(*parsed);
  }
  auto callback = find_callback(panel->change_callbacks, key);
  if (!callback) return;
  js::Value arg = script_value(d.ctx, change);
  d.call(*callback, {arg.get()});
}

}  // namespace

void dispatch_ui_action(const DispatchContext& d, UiAction action) {
  // Held for the whole action: a callback that clears the panel or replaces `UI` leaves
  // this panel state alive until the action is done.
  ScriptUiStatePtr panel = d.registry->ui_state;
  if (!panel) return;
  const std::string& id = action.element_id;
  // A grid is known by its kind, whether or not the script asked for its row actions.
  if (panel->has_keyed_element(id, UiElementKind::DataGrid) || panel->row_action_callbacks.contains(id)) {
    row_action(d, panel, id, action.value);
  } else if (panel->values.contains(id)) {
    value_action(d, panel, id, action.value);
  } else if (auto click = find_callback(panel->click_callbacks, id)) {
    d.call(*click, {});
  }
}

}  // namespace vornic::scripting
