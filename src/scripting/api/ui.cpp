// The script global `UI`: the root container of the script's settings panel. Its builders
// add elements and hand back handles; containers made by them carry the same builders.
// Every argument is converted before the panel is touched, and script functions run only
// after the panel's change is complete, so no script code ever sees a half-made element.
#include "scripting/api/modules.h"
#include "scripting/api/ui_handles.h"
#include "scripting/api_object_builder.h"
#include "scripting/invoke_callback.h"
#include "scripting/js/string.h"
#include "scripting/script_state.h"
#include "scripting/ui/element_tree.h"
#include "scripting/ui/hotkey_capture.h"
#include "scripting/ui/js_convert.h"
#include "scripting/ui/ui_values.h"

namespace vornic::scripting::api {

using nlohmann::json;

namespace {

using Parent = std::optional<std::string>;

// Connects the script's `UI` object to the panel state that its handles share. install_ui creates
// that state and the root object, and ui_container_object gives a container one method per table
// entry, bound to the container's id. A builder converts its arguments, chooses a starting value
// where the element has one, fills a record made here, adds it to the state, pushes the panel and
// returns a handle. Handles reach their element by id and their value by the script's key. A
// builder that returns nullptr has thrown to the script.
UiElementRecord record_of(UiElementKind kind, const Parent& parent) {
  UiElementRecord record;
  record.kind = kind;
  record.parent = parent;
  return record;
}

// Stores the initial value, appends the element, pushes, and gives its internal id.
std::string add_stateful(ScriptUiState& panel, UiElementRecord record, const std::string& key, json initial) {
  // The value is in place before the element is added and pushed, so a pushed element has its
  // value. Any value already held under the same key is replaced: elements given the same key
  // share one entry.
  panel.values[key] = std::move(initial);
  record.key = key;
  std::string id = panel.add_element(std::move(record));
  push_script_ui(panel);
  return id;
}

// Puts two sets of methods on one plain object: those for the element, which need its id, and
// those for the value, which need its key. The two are not interchangeable, since the id comes
// from add_element and the key from the script.
JSObjectRef value_handle(JSContextRef ctx, const ScriptUiStatePtr& panel, const std::string& id,
                         const std::string& key) {
  JSObjectRef handle = JSObjectMake(ctx, nullptr, nullptr);
  ui_element_object(ctx, handle, id, panel);
  value_wrapper_object(ctx, handle, key, panel);
  return handle;
}

// Calls a container builder's function with the new container. What it throws is
// reported as a callback's error would be; the builder still returns its handle.
void run_builder_function(JSContextRef ctx, const ScriptUiState& panel, JSValueRef function, JSObjectRef handle) {
  JSValueRef arg = handle;
  if (panel.logs) {
    invoke_callback(ctx, function, std::span<const JSValueRef>(&arg, 1), *panel.logs, panel.app, panel.script_id);
    return;
  }
  // Without a log list there is nowhere to report to. The exception lands in this local and is
  // dropped, so it does not reach the script that called the builder.
  JSValueRef ignored = nullptr;
  js::call_with_undefined_this(ctx, function, std::span<const JSValueRef>(&arg, 1), &ignored);
}

// AddRow, AddColumn and AddTab: the element is made before the builder function runs, and
// the tree is pushed once, after it.
JSValueRef add_container(const js::Call& call, const ScriptUiStatePtr& panel, UiElementRecord record,
                         JSValueRef function) {
  // The id must exist before the function runs, because the builders on the handle use it as the
  // parent of what they add.
  const std::string id = panel->add_element(std::move(record));
  JSObjectRef handle = JSObjectMake(call.ctx, nullptr, nullptr);
  ui_element_object(call.ctx, handle, id, panel);
  ui_container_object(call.ctx, handle, id, panel);
  // Anything but a function is passed over, so AddRow() without an argument returns an empty
  // container to be filled later through its handle.
  if (js::is_function(call.ctx, function)) run_builder_function(call.ctx, *panel, function, handle);
  // Builders called within the function push for themselves. This push is what shows a container
  // that was left empty.
  push_script_ui(*panel);
  return handle;
}

using Builder = JSValueRef (*)(const js::Call&, const ScriptUiStatePtr&, const Parent&);

// The text is a label without a key, so nothing goes into the panel's values and the handle gets
// the element methods alone.
JSValueRef add_text(const js::Call& call, const ScriptUiStatePtr& panel, const Parent& parent) {
  auto text = call.arg_text(0);
  if (!text) return nullptr;
  UiElementRecord record = record_of(UiElementKind::Text, parent);
  record.label = std::move(*text);
  const std::string id = panel->add_element(std::move(record));
  push_script_ui(*panel);
  JSObjectRef handle = JSObjectMake(call.ctx, nullptr, nullptr);
  ui_element_object(call.ctx, handle, id, panel);
  return handle;
}

JSValueRef add_button(const js::Call& call, const ScriptUiStatePtr& panel, const Parent& parent) {
  auto text = call.arg_text(0);
  if (!text) return nullptr;
  UiElementRecord record = record_of(UiElementKind::Button, parent);
  record.label = std::move(*text);
  const std::string id = panel->add_element(std::move(record));
  // Filed under the element's id, which is why it comes after add_element, and before the push, so
  // that the button is not shown ahead of its callback. An argument that is not a function leaves
  // the button without one.
  if (call.arg_is_function(1)) panel->click_callbacks[id] = js::Value(call.ctx, call.arg(1));
  push_script_ui(*panel);
  JSObjectRef handle = JSObjectMake(call.ctx, nullptr, nullptr);
  ui_element_object(call.ctx, handle, id, panel);
  return handle;
}

// Arguments are converted in the order the script gives them, and the first failure ends the call
// before the panel has changed. The label comes last here, after the key and the range.
JSValueRef add_slider(const js::Call& call, const ScriptUiStatePtr& panel, const Parent& parent) {
  auto key = call.arg_text(0);
  if (!key) return nullptr;
  auto min = call.arg_number(1);
  if (!min) return nullptr;
  auto max = call.arg_number(2);
  if (!max) return nullptr;
  auto label = call.arg_text(3);
  if (!label) return nullptr;
  auto saved = saved_ui_value(*panel, *key);
  // A saved number wins and is taken as it stands, without being fitted to min and max. Otherwise
  // the slider starts at its minimum. JSON has no NaN or infinity, so a minimum such as -Infinity
  // starts the value as null.
  json initial = saved && saved->is_number() ? json(saved->get<double>())
                 : std::isfinite(*min)       ? json(*min)
                                             : json(nullptr);
  UiElementRecord record = record_of(UiElementKind::Slider, parent);
  record.label = std::move(*label);
  record.min = *min;
  record.max = *max;
  const std::string id = add_stateful(*panel, std::move(record), *key, std::move(initial));
  return value_handle(call.ctx, panel, id, *key);
}

// The text inputs: a saved text, else the default. `strict_default`: a default whose
// conversion throws makes the builder throw (else it counts as the empty text).
JSValueRef add_text_field(const js::Call& call, const ScriptUiStatePtr& panel, const Parent& parent, UiElementKind kind,
                          bool strict_default, const char* fallback) {
  auto key = call.arg_text(0);
  if (!key) return nullptr;
  auto label = call.arg_text(1);
  if (!label) return nullptr;
  std::string default_text = fallback;
  JSValueRef given = call.arg(2);
  // Undefined and null both keep the fallback: a colour picker added without a default starts at
  // #000000, a text input empty.
  if (!JSValueIsUndefined(call.ctx, given) && !JSValueIsNull(call.ctx, given)) {
    if (strict_default) {
      // The default is converted even when a saved text will take its place, so a default that
      // cannot be converted throws on every run, not just the first.
      auto text = call.arg_text(2);
      if (!text) return nullptr;
      default_text = std::move(*text);
    } else {
      default_text = optional_string_arg(call.ctx, given);
    }
  }
  auto saved = saved_ui_value(*panel, *key);
  // A saved value of another type, such as a number left by a slider that once used this key,
  // counts as missing.
  json initial = saved && saved->is_string() ? std::move(*saved) : json(default_text);
  UiElementRecord record = record_of(kind, parent);
  record.label = std::move(*label);
  const std::string id = add_stateful(*panel, std::move(record), *key, std::move(initial));
  return value_handle(call.ctx, panel, id, *key);
}

JSValueRef add_text_input(const js::Call& call, const ScriptUiStatePtr& panel, const Parent& parent) {
  return add_text_field(call, panel, parent, UiElementKind::TextInput, true, "");
}
// Unlike the single-line input, a default that fails to convert does not stop the text area from
// being added.
JSValueRef add_text_area(const js::Call& call, const ScriptUiStatePtr& panel, const Parent& parent) {
  return add_text_field(call, panel, parent, UiElementKind::TextArea, false, "");
}
JSValueRef add_color_picker(const js::Call& call, const ScriptUiStatePtr& panel, const Parent& parent) {
  return add_text_field(call, panel, parent, UiElementKind::ColorPicker, true, "#000000");
}

// There is no argument for a default: the toggle starts off unless a boolean was saved. A saved
// text "true" is not a boolean and gives false.
JSValueRef add_toggle(const js::Call& call, const ScriptUiStatePtr& panel, const Parent& parent) {
  auto key = call.arg_text(0);
  if (!key) return nullptr;
  auto label = call.arg_text(1);
  if (!label) return nullptr;
  auto saved = saved_ui_value(*panel, *key);
  json initial = saved && saved->is_boolean() ? std::move(*saved) : json(false);
  UiElementRecord record = record_of(UiElementKind::Toggle, parent);
  record.label = std::move(*label);
  const std::string id = add_stateful(*panel, std::move(record), *key, std::move(initial));
  return value_handle(call.ctx, panel, id, *key);
}

JSValueRef add_dropdown(const js::Call& call, const ScriptUiStatePtr& panel, const Parent& parent) {
  JSValueRef thrown = nullptr;
  auto key = call.arg_text(0);
  if (!key) return nullptr;
  auto label = call.arg_text(1);
  if (!label) return nullptr;
  auto options = js_array_to_strings(call.ctx, call.arg(2), &thrown);
  // The converter leaves the script's exception in `thrown`, and it is passed on unchanged.
  // Nothing has been added to the panel at this point.
  if (!options) return call.rethrow(thrown);
  auto saved = saved_ui_value(*panel, *key);
  // A saved text is kept even if the options no longer contain it. Otherwise the first option is
  // chosen, or the empty text when there are none. This must run before the options are moved into
  // the record below.
  json initial = saved && saved->is_string() ? std::move(*saved) : options->empty() ? json("") : json(options->front());
  UiElementRecord record = record_of(UiElementKind::Dropdown, parent);
  record.label = std::move(*label);
  record.options = std::move(*options);
  const std::string id = add_stateful(*panel, std::move(record), *key, std::move(initial));
  return value_handle(call.ctx, panel, id, *key);
}

JSValueRef add_hotkey_capture(const js::Call& call, const ScriptUiStatePtr& panel, const Parent& parent) {
  auto key = call.arg_text(0);
  if (!key) return nullptr;
  auto label = call.arg_text(1);
  if (!label) return nullptr;
  const std::string default_bind = optional_string_arg(call.ctx, call.arg(2));
  // Gets both the saved value and the default, and gives back the text to show and, where there is
  // one, the binding. The text becomes the element's value, while the binding is kept apart under
  // the same key.
  RestoredCapture restored = restore_capture(saved_ui_value(*panel, *key), default_bind);
  if (restored.binding) panel->capture_bindings[*key] = std::move(*restored.binding);
  UiElementRecord record = record_of(UiElementKind::HotkeyCapture, parent);
  record.label = std::move(*label);
  const std::string id = add_stateful(*panel, std::move(record), *key, json(std::move(restored.display)));
  JSObjectRef handle = JSObjectMake(call.ctx, nullptr, nullptr);
  ui_element_object(call.ctx, handle, id, panel);
  hotkey_capture_object(call.ctx, handle, *key, panel);
  return handle;
}

// Serves both pickers: they share one element kind and differ in is_directory. For a directory the
// third argument is not read at all, so it cannot make the call throw.
JSValueRef add_picker(const js::Call& call, const ScriptUiStatePtr& panel, const Parent& parent, bool directory) {
  JSValueRef thrown = nullptr;
  auto key = call.arg_text(0);
  if (!key) return nullptr;
  auto label = call.arg_text(1);
  if (!label) return nullptr;
  std::vector<std::string> filters;
  if (!directory && !read_filters_option(call.ctx, call.arg(2), filters, &thrown)) return call.rethrow(thrown);
  auto saved = saved_ui_value(*panel, *key);
  json initial = saved && saved->is_string() ? std::move(*saved) : json("");
  UiElementRecord record = record_of(UiElementKind::FilePicker, parent);
  record.label = std::move(*label);
  // An empty list leaves the record's filters unset, the same as when no filters were given.
  if (!filters.empty()) record.filters = std::move(filters);
  record.is_directory = directory;
  const std::string id = add_stateful(*panel, std::move(record), *key, std::move(initial));
  return value_handle(call.ctx, panel, id, *key);
}

JSValueRef add_file_picker(const js::Call& call, const ScriptUiStatePtr& panel, const Parent& parent) {
  return add_picker(call, panel, parent, false);
}
JSValueRef add_directory_picker(const js::Call& call, const ScriptUiStatePtr& panel, const Parent& parent) {
  return add_picker(call, panel, parent, true);
}

// A saved array takes the place of the given items; without one, the items themselves are the
// starting value. The items are converted in both cases, so a bad list throws even when it would
// not be used.
JSValueRef add_list_box(const js::Call& call, const ScriptUiStatePtr& panel, const Parent& parent) {
  JSValueRef thrown = nullptr;
  auto key = call.arg_text(0);
  if (!key) return nullptr;
  auto label = call.arg_text(1);
  if (!label) return nullptr;
  auto items = js_array_to_strings(call.ctx, call.arg(2), &thrown);
  if (!items) return call.rethrow(thrown);
  auto saved = saved_ui_value(*panel, *key);
  json initial = saved && saved->is_array() ? std::move(*saved) : json(*items);
  UiElementRecord record = record_of(UiElementKind::ListBox, parent);
  record.label = std::move(*label);
  const std::string id = add_stateful(*panel, std::move(record), *key, std::move(initial));
  return value_handle(call.ctx, panel, id, *key);
}

// Takes no label: the second argument is the columns, carried over as JSON without a check of
// their shape. The rows start from a saved array, else empty. The handle gets the grid's own
// methods in place of the general value methods.
JSValueRef add_data_grid(const js::Call& call, const ScriptUiStatePtr& panel, const Parent& parent) {
  JSValueRef thrown = nullptr;
  auto key = call.arg_text(0);
  if (!key) return nullptr;
  auto columns = js_to_json_value(call.ctx, call.arg(1), &thrown);
  if (!columns) return call.rethrow(thrown);
  auto saved = saved_ui_value(*panel, *key);
  json initial = saved && saved->is_array() ? std::move(*saved) : json::array();
  UiElementRecord record = record_of(UiElementKind::DataGrid, parent);
  record.columns = std::move(*columns);
  const std::string id = add_stateful(*panel, std::move(record), *key, std::move(initial));
  JSObjectRef handle = JSObjectMake(call.ctx, nullptr, nullptr);
  ui_element_object(call.ctx, handle, id, panel);
  data_grid_object(call.ctx, handle, *key, panel);
  return handle;
}

// The group's handle offers AddTab but none of the container builders, so elements can enter it
// only through a tab.
JSValueRef add_tab_group(const js::Call& call, const ScriptUiStatePtr& panel, const Parent& parent) {
  const std::string id = panel->add_element(record_of(UiElementKind::TabGroup, parent));
  JSObjectRef handle = JSObjectMake(call.ctx, nullptr, nullptr);
  ui_element_object(call.ctx, handle, id, panel);
  tab_group_object(call.ctx, handle, id, panel);
  push_script_ui(*panel);
  return handle;
}

JSValueRef add_row(const js::Call& call, const ScriptUiStatePtr& panel, const Parent& parent) {
  return add_container(call, panel, record_of(UiElementKind::Row, parent), call.arg(0));
}
JSValueRef add_column(const js::Call& call, const ScriptUiStatePtr& panel, const Parent& parent) {
  return add_container(call, panel, record_of(UiElementKind::Column, parent), call.arg(0));
}

// Has the builders' signature so that it can stand in their table, but here the last parameter
// names the container to empty. The root has no id, and for it the whole panel is cleared.
JSValueRef clear(const js::Call& call, const ScriptUiStatePtr& panel, const Parent& container) {
  if (container) {
    panel->clear_container(*container);
  } else {
    panel->clear_all();
  }
  push_script_ui(*panel);
  return call.undefined();
}

// A plain function pointer rather than a closure lets the table be constexpr; the panel and
// container are bound later, for each object.
struct ContainerMethod {
  const char* name;
  Builder body;
};
// The order in which the methods stand on every container.
constexpr ContainerMethod kContainerMethods[] = {
    {"AddText", add_text},
    {"AddButton", add_button},
    {"AddSlider", add_slider},
    {"AddTextInput", add_text_input},
    {"AddToggle", add_toggle},
    {"AddDropdown", add_dropdown},
    {"AddTextArea", add_text_area},
    {"AddColorPicker", add_color_picker},
    {"AddHotkeyCapture", add_hotkey_capture},
    {"AddFilePicker", add_file_picker},
    {"AddDirectoryPicker", add_directory_picker},
    {"AddListBox", add_list_box},
    {"AddDataGrid", add_data_grid},
    {"AddTabGroup", add_tab_group},
    {"AddRow", add_row},
    {"AddColumn", add_column},
    {"Clear", clear},
};

// The whole initial state's keys that the file lacks are added; the file's values win.
// Nothing is written when nothing was added, and a failed write is not reported (the
// Storage installation has already tried the same merge and logged its failure).
void merge_initial_state(const std::filesystem::path& path, const json& initial) {
  StoredState stored = read_script_storage(path);
  bool added = false;
  for (const auto& [key, value] : initial.items()) {
    // Compared by top-level key alone, not in depth: with {"a":{"x":1}} in the file, an initial
    // {"a":{"y":2}} adds nothing.
    if (stored.state.contains(key)) continue;
    stored.state.emplace(key, value);
    added = true;
  }
  if (added) (void)save_script_storage(path, stored);
}

}  // namespace

// The property is an ordinary one, which a script can overwrite or delete. An exception from
// setting it is dropped.
void put_method(JSContextRef ctx, JSObjectRef object, const char* name, js::NativeFn fn) {
  js::String key(name);
  JSValueRef ignored = nullptr;
  JSObjectSetProperty(ctx, object, key.get(), js::make_native_function(ctx, std::move(fn)), kJSPropertyAttributeNone,
                      &ignored);
}

void ui_container_object(JSContextRef ctx, JSObjectRef object, const std::optional<std::string>& container,
                         const ScriptUiStatePtr& panel) {
  // Each closure holds its own copy of the panel pointer and the container's id, so the methods go
  // on working after this call returns, for as long as the script keeps the object. No container
  // id means the root.
  for (const auto& m : kContainerMethods) {
    put_method(ctx, object, m.name,
               [body = m.body, panel, container](const js::Call& call) { return body(call, panel, container); });
  }
}

void tab_group_object(JSContextRef ctx, JSObjectRef object, const std::string& group, const ScriptUiStatePtr& panel) {
  put_method(ctx, object, "AddTab", [panel, group](const js::Call& call) -> JSValueRef {
    auto name = call.arg_text(0);
    if (!name) return nullptr;
    UiElementRecord record = record_of(UiElementKind::Tab, group);
    record.label = std::move(*name);
    // The tab's parent is the group, and the tab's own id becomes the parent of whatever its
    // builder function adds.
    return add_container(call, panel, std::move(record), call.arg(1));
  });
}

void install_ui(JSContextRef ctx, const shell::App& app, const records::Uuid& id, const ScriptCallbacksPtr& registry,
                const DataDir& data_dir, const InitialState& initial_state, std::shared_ptr<UiSnapshot> ui_snapshot,
                std::shared_ptr<ScriptLogList> logs) {
  auto path = script_storage_path(data_dir, id);
  // Done before the panel exists and before any builder can look up a saved value, so the initial
  // state counts as saved from the first element on. It also has to precede the move of the path
  // below. An absent path, or a state that is not a filled object, skips it.
  if (path && initial_state && initial_state->is_object() && !initial_state->empty())
    merge_initial_state(*path, *initial_state);
  auto panel = std::make_shared<ScriptUiState>(app, std::move(path), id, std::move(ui_snapshot), std::move(logs));
  JSObjectRef root = JSObjectMake(ctx, nullptr, nullptr);
  ui_container_object(ctx, root, std::nullopt, panel);
  define_global(ctx, "UI", root);
  // Moved last, since the root's methods have to take their copies of the pointer first. The
  // registry and those methods then share one panel state.
  registry->ui_state = std::move(panel);
}

}  // namespace vornic::scripting::api
