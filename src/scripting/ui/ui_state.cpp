/*
 * Keeps a panel's flat element list in step with the maps of values, bindings and callbacks that
 * belong to it. Elements are appended under ascending counter ids, so the vector order serves both
 * as display order and as the sort order for a binary search by number. The tree exists only as
 * parent ids, and a removal finds children by scanning for them. Click callbacks are filed under
 * the internal id and the other maps under the script's key, so removing an element needs both.
 */
#include "scripting/ui/ui_state.h"

#include <algorithm>
#include <charconv>

namespace vornic::scripting {

namespace {

// Indexed by the numeric value of UiElementKind, so the order must follow the enumerators: 10
// gives "HotkeyCapture".
constexpr const char* kKindNames[] = {"Text",     "Button",   "Slider",   "TextInput",   "Toggle",        "Row",
                                      "Column",   "Dropdown", "TextArea", "ColorPicker", "HotkeyCapture", "FilePicker",
                                      "DataGrid", "ListBox",  "TabGroup", "Tab"};

// The counter part of "_n<digits>"; none for any other text.
std::optional<std::uint32_t> id_number(std::string_view id) {
  if (id.size() < 3 || id.substr(0, 2) != "_n") return std::nullopt;
  std::uint32_t n = 0;
  const char* first = id.data() + 2;
  const char* last = id.data() + id.size();
  auto [end, ec] = std::from_chars(first, last, n);
  // Accepts just the spelling add_element produces: "_n0" and "_n12" pass, while "_n07" fails for
  // its leading zero, "_n1x" for the trailing letter and a number over 4294967295 for overflow.
  if (ec != std::errc() || end != last || (*first == '0' && id.size() > 3)) return std::nullopt;
  return n;
}

}  // namespace

const char* ui_element_kind_name(UiElementKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < std::size(kKindNames) ? kKindNames[index] : "Text";
}

bool is_container(UiElementKind kind) {
  return kind == UiElementKind::Row || kind == UiElementKind::Column || kind == UiElementKind::TabGroup ||
         kind == UiElementKind::Tab;
}

bool is_stateful(UiElementKind kind) {
  // Defined by exclusion: a kind added to the enum counts as stateful, and therefore as live,
  // unless it is ruled out here.
  return kind != UiElementKind::Text && kind != UiElementKind::Button && !is_container(kind);
}

bool is_live(UiElementKind kind) { return kind == UiElementKind::Button || is_stateful(kind); }

ScriptUiState::ScriptUiState(shell::App app_handle, std::optional<std::filesystem::path> path, records::Uuid id,
                             std::shared_ptr<UiSnapshot> slot, std::shared_ptr<ScriptLogList> log_list)
    : app(std::move(app_handle)),
      script_id(id),
      state_path(std::move(path)),
      snapshot(slot ? std::move(slot) : std::make_shared<UiSnapshot>()),
      logs(std::move(log_list)) {}

const UiElementRecord* ScriptUiState::find_element(std::string_view id) const {
  const auto n = id_number(id);
  if (!n) return nullptr;
  auto it = std::lower_bound(elements.begin(), elements.end(), *n,
                             [](const UiElementRecord& e, std::uint32_t v) { return id_number(e.id) < v; });
  // The search stops at the first number not below the wanted one. With "_n3" and "_n7" in the
  // list, asking for "_n4" lands on "_n7", which this comparison rejects.
  return it != elements.end() && it->id == id ? &*it : nullptr;
}

UiElementRecord* ScriptUiState::find_element(std::string_view id) {
  // The cast is sound because this overload runs on a non-const panel, so the element found is not
  // const either.
  return const_cast<UiElementRecord*>(std::as_const(*this).find_element(id));
}

bool ScriptUiState::has_keyed_element(std::string_view key, UiElementKind kind) const {
  return std::any_of(elements.begin(), elements.end(),
                     [&](const UiElementRecord& e) { return e.kind == kind && e.key && *e.key == key; });
}

std::string ScriptUiState::add_element(UiElementRecord record) {
  // Overwrites whatever id the caller left in the record.
  record.id = "_n" + std::to_string(next_id);
  ++next_id;
  std::string id = record.id;
  elements.push_back(std::move(record));
  return id;
}

void ScriptUiState::destroy_element(std::string_view id) {
  // Children first, deepest first; collected before any removal changes the list.
  std::vector<std::string> children;
  for (const auto& e : elements)
    if (e.parent && *e.parent == id) children.push_back(e.id);
  for (const auto& child : children) destroy_element(child);

  // Looked up after the children are gone, because the recursive calls erase from the same vector
  // and would leave an earlier pointer stale.
  const UiElementRecord* found = find_element(id);
  if (found == nullptr) return;
  // Copied before the erase, which moves later elements over the record that `found` points to.
  const std::optional<std::string> key = found->key;
  const std::string internal_id = found->id;
  // Erasing in place keeps the display order of the remaining elements.
  elements.erase(elements.begin() + (found - elements.data()));
  if (key) {
    values.erase(*key);
    capture_bindings.erase(*key);
    change_callbacks.erase(*key);
    row_action_callbacks.erase(*key);
    pressed_callbacks.erase(*key);
  }
  click_callbacks.erase(internal_id);
}

void ScriptUiState::clear_container(std::string_view id) {
  std::vector<std::string> children;
  for (const auto& e : elements)
    if (e.parent && *e.parent == id) children.push_back(e.id);
  for (const auto& child : children) destroy_element(child);
}

void ScriptUiState::clear_all() {
  // next_id keeps running, so an id held from before the clear does not match an element added
  // soon after it.
  elements.clear();
  values.clear();
  capture_bindings.clear();
  change_callbacks.clear();
  click_callbacks.clear();
  row_action_callbacks.clear();
  pressed_callbacks.clear();
}

bool ScriptUiState::keeps_alive() const {
  // A callback counts even without an element: a panel of Text elements alone returns false, but
  // true once a pressed callback is set.
  if (!change_callbacks.empty() || !click_callbacks.empty() || !pressed_callbacks.empty()) return true;
  return std::any_of(elements.begin(), elements.end(), [](const UiElementRecord& e) { return is_live(e.kind); });
}

}  // namespace vornic::scripting
