/*
 * Builds the JSON that shows a script's panel from its flat list of elements and its map of
 * values. An index from parent id to visible children is made first, then each root is walked
 * depth first, and a child's finished object is appended to its parent's "children". Nothing is
 * kept between calls: the index and the tree are made anew from the panel each time, so a change
 * shows up only after push_script_ui runs again.
 */
#include "scripting/ui/element_tree.h"

#include <cmath>
#include <unordered_map>

namespace vornic::scripting {

using nlohmann::json;

namespace {

// The visible children of every container, by parent id, in display order: one pass over
// the elements instead of a scan per container.
using ChildIndex = std::unordered_map<std::string_view, std::vector<const UiElementRecord*>>;

// The index points into panel.elements, so it holds only while that list is unchanged; both
// callers use it within a single call.
ChildIndex index_children(const ScriptUiState& panel) {
  ChildIndex index;
  for (const auto& e : panel.elements)
    if (e.parent && e.visible) index[*e.parent].push_back(&e);
  return index;
}

// `b` must hold a number, which the callers test first. An infinite or NaN bound becomes null,
// since JSON has no such numbers.
json bound(const std::optional<double>& b) { return std::isfinite(*b) ? json(*b) : json(nullptr); }

json text_or_empty(const json& value) { return value.is_string() ? value : json(""); }

void add_value_members(json& out, const UiElementRecord& e, const json& value) {
  switch (e.kind) {
    case UiElementKind::Slider:
      out["value"] = value;
      if (e.min) out["min"] = bound(e.min);
      if (e.max) out["max"] = bound(e.max);
      break;
    // A stored value of the wrong type does not reach the interface: a toggle falls back to false
    // here, and the text kinds below to "".
    case UiElementKind::Toggle: out["checked"] = value.is_boolean() ? value : json(false); break;
    case UiElementKind::DataGrid:
    case UiElementKind::ListBox: out["value"] = value; break;
    default: out["value"] = text_or_empty(value); break;
  }
}

// Iterative over the nesting, so a deeply nested panel cannot exhaust the script thread's
// stack; the depth a script can build is bounded by its own recursion anyway, but the
// tree walk should not be the weaker link.
json element_object(const ScriptUiState& panel, const UiElementRecord& root, const ChildIndex& children) {
  struct Frame {
    const UiElementRecord* element;
    json object;
    std::size_t next_child = 0;
  };
  auto make = [&](const UiElementRecord& e) {
    json out = json::object();
    out["type"] = ui_element_kind_name(e.kind);
    // The interface sees the key when there is one, but children are still looked up by the
    // element's own id, as parents are named by it.
    out["id"] = e.key ? *e.key : e.id;
    if (e.label) out["label"] = *e.label;
    if (e.options) out["options"] = *e.options;
    if (e.columns) out["columns"] = *e.columns;
    if (e.filters && !e.filters->empty()) out["filters"] = *e.filters;
    if (e.is_directory) out["isDirectory"] = true;
    if (e.key) {
      auto v = panel.values.find(*e.key);
      if (v != panel.values.end()) add_value_members(out, e, v->second);
    }
    if (is_container(e.kind)) out["children"] = json::array();
    return out;
  };
  static const std::vector<const UiElementRecord*> kNone;
  auto kids = [&](const UiElementRecord& e) -> const std::vector<const UiElementRecord*>& {
    if (!is_container(e.kind)) return kNone;
    auto it = children.find(e.id);
    return it != children.end() ? it->second : kNone;
  };

  std::vector<Frame> stack;
  stack.push_back({&root, make(root)});
  while (true) {
    // `top` dangles once a frame is pushed, because the vector may move its frames. So next_child
    // is advanced before the push, and the loop starts over right after it.
    Frame& top = stack.back();
    const auto& list = kids(*top.element);
    if (top.next_child < list.size()) {
      const UiElementRecord* child = list[top.next_child++];
      stack.push_back({child, make(*child)});
      continue;
    }
    // A frame with no children left is complete. For a root holding A and B, the stack goes root,
    // root+A, root, root+B, root, and the root's object is then returned.
    if (stack.size() == 1) return std::move(top.object);
    json done = std::move(top.object);
    stack.pop_back();
    stack.back().object["children"].push_back(std::move(done));
  }
}

}  // namespace

json ui_element_to_json(const ScriptUiState& panel, std::string_view id) {
  // Visibility is tested for descendants only, so asking for a hidden element by its id still
  // gives its object.
  const UiElementRecord* e = panel.find_element(id);
  if (e == nullptr) return nullptr;
  return element_object(panel, *e, index_children(panel));
}

json ui_element_tree(const ScriptUiState& panel) {
  const ChildIndex children = index_children(panel);
  json tree = json::array();
  // An element under a hidden parent needs no test of its own: the walk never enters the parent,
  // so it is left out as well.
  for (const auto& e : panel.elements)
    if (!e.parent && e.visible) tree.push_back(element_object(panel, e, children));
  return tree;
}

void push_script_ui(const ScriptUiState& panel) {
  json tree = ui_element_tree(panel);
  // The snapshot takes its copy here, before the tree is moved into the event below; swapped
  // round, it would read a moved-from value.
  if (auto slot = lock_unless_poisoned(*panel.snapshot)) **slot = tree.get<std::vector<json>>();
  (void)panel.app.emit(kScriptUiUpdate, json::array({panel.script_id.to_string(), std::move(tree)}));
}

}  // namespace vornic::scripting
