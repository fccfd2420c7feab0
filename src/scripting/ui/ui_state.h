// A script's settings panel: its elements in display order, their values and callbacks,
// and the slot through which the interface's copy of the element tree is published. Lives
// on the script's thread only (the snapshot slot aside); the handler registry, the `UI`
// object and every element handle share it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/binding.h"
#include "records/uuid.h"
#include "scripting/engine.h"
#include "scripting/js/value.h"
#include "shell/app.h"

namespace vornic::scripting {

inline constexpr std::string_view kUiTarget = "vornic::scripting::ui";

enum class UiElementKind : std::uint8_t {
  Text = 0,
  Button = 1,
  Slider = 2,
  TextInput = 3,
  Toggle = 4,
  Row = 5,
  Column = 6,
  Dropdown = 7,
  TextArea = 8,
  ColorPicker = 9,
  HotkeyCapture = 10,
  FilePicker = 11,  // also the directory picker
  DataGrid = 12,
  ListBox = 13,
  TabGroup = 14,
  Tab = 15,
};

// The element's `type` in the tree ("Text", "Button", ...).
const char* ui_element_kind_name(UiElementKind kind);
// Has a key and a value.
bool is_stateful(UiElementKind kind);
// Row, Column, TabGroup and Tab: elements whose children the tree nests.
bool is_container(UiElementKind kind);
// Keeps the script's event loop running: every stateful kind and Button.
bool is_live(UiElementKind kind);

struct UiElementRecord {
  std::string id;                     // "_n" + the counter when it was made
  std::optional<std::string> key;     // the script's id of a stateful element
  std::optional<std::string> parent;  // internal id of the container holding it
  std::optional<std::string> label;
  std::optional<std::vector<std::string>> options;  // Dropdown
  std::optional<std::vector<std::string>> filters;  // FilePicker, only when non-empty
  std::optional<nlohmann::json> columns;            // DataGrid
  std::optional<double> min;                        // Slider
  std::optional<double> max;
  bool visible = true;
  bool is_directory = false;
  UiElementKind kind = UiElementKind::Text;
};

using UiCallbackMap = std::map<std::string, js::Value>;

struct ScriptUiState {
  ScriptUiState(shell::App app, std::optional<std::filesystem::path> state_path, records::Uuid script_id,
                std::shared_ptr<UiSnapshot> snapshot, std::shared_ptr<ScriptLogList> logs = nullptr);

  shell::App app;
  records::Uuid script_id;
  std::optional<std::filesystem::path> state_path;  // none: values live in memory only
  // Insertion order is display order. Ids only grow, so the list is also sorted by the
  // counter part of the id (find_element relies on it).
  std::vector<UiElementRecord> elements;
  std::map<std::string, nlohmann::json> values;
  std::map<std::string, records::StructuredHotkeyBindingData> capture_bindings;
  UiCallbackMap change_callbacks;      // by key
  UiCallbackMap click_callbacks;       // by internal id
  UiCallbackMap row_action_callbacks;  // by key
  UiCallbackMap pressed_callbacks;     // by key
  std::shared_ptr<UiSnapshot> snapshot;
  std::uint32_t next_id = 0;
  // Where errors of the script's builder functions are reported; may be null.
  std::shared_ptr<ScriptLogList> logs;

  UiElementRecord* find_element(std::string_view id);
  const UiElementRecord* find_element(std::string_view id) const;
  // Whether some element with `key` has kind `kind`.
  bool has_keyed_element(std::string_view key, UiElementKind kind) const;

  // Gives `record` the next internal id, appends it and returns that id.
  std::string add_element(UiElementRecord record);

  // Removes the element with its subtree, and with each removed element its value,
  // binding and callbacks. The state file is not touched; the rest keep their order.
  void destroy_element(std::string_view id);
  // Removes every child (with its subtree) of container `id`; the container stays.
  void clear_container(std::string_view id);
  // Empties the panel: elements, values, bindings and every callback map.
  void clear_all();

  // True when an element of a live kind exists or a change, click or pressed callback is set.
  bool keeps_alive() const;
};

using ScriptUiStatePtr = std::shared_ptr<ScriptUiState>;

}  // namespace vornic::scripting
