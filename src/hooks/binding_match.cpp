#include "hooks/binding_match.h"

#include <algorithm>

#include "hooks/live_modifiers.h"
#include "platform/input.h"

namespace vornic::hooks {
namespace {

using records::StructuredHotkeyBindingData;

struct Group {
  std::uint16_t generic_bit;
  std::uint16_t left_bit;
  std::uint16_t right_bit;
  std::uint8_t live_left;
  std::uint8_t live_right;
};

constexpr Group kGroups[] = {
    {records::MOD_CTRL, records::MOD_LCTRL, records::MOD_RCTRL, LIVE_LCTRL, LIVE_RCTRL},
    {records::MOD_SHIFT, records::MOD_LSHIFT, records::MOD_RSHIFT, LIVE_LSHIFT, LIVE_RSHIFT},
    {records::MOD_ALT, records::MOD_LALT, records::MOD_RALT, LIVE_LALT, LIVE_RALT},
    {records::MOD_WIN, records::MOD_LWIN, records::MOD_RWIN, LIVE_LWIN, LIVE_RWIN},
};

bool key_equals(const records::KeyEventData& entry, const RawKeyEvent& event) {
  if (entry.virtual_key != event.virtual_key || entry.scan_code != event.scan_code) return false;
  if (!entry.device_id) return true;
  return event.device_id && *event.device_id == *entry.device_id;
}

bool key_trigger(const StructuredHotkeyBindingData& binding, const RawKeyEvent& event, bool exact) {
  const auto* keys = binding.trigger.keys();
  if (keys == nullptr || keys->empty()) return false;
  if (keys->size() == 1) {
    if (!key_equals(keys->front(), event)) return false;
  } else {
    if (std::none_of(keys->begin(), keys->end(), [&](const auto& k) { return key_equals(k, event); })) return false;
    for (const auto& k : *keys) {
      if (k.virtual_key == event.virtual_key) continue;
      if (platform::input().get_async_key_state(k.virtual_key) >= 0) return false;  // bit 15 clear: up
    }
  }
  return modifiers_match_state(modifiers_of(event), binding.modifier_flags, exact, 0);
}

}  // namespace

std::uint16_t modifier_group_mask(std::uint16_t vk) {
  switch (vk) {
    case 17:
    case 162:
    case 163: return records::MOD_GROUP_CTRL;
    case 16:
    case 160:
    case 161: return records::MOD_GROUP_SHIFT;
    case 18:
    case 164:
    case 165: return records::MOD_GROUP_ALT;
    case 91:
    case 92: return records::MOD_GROUP_WIN;
    default: return 0;
  }
}

bool modifiers_match_state(std::uint8_t live, std::uint16_t required, bool exact, std::uint16_t trigger_group) {
  for (const Group& g : kGroups) {
    const std::uint16_t group_bits = g.generic_bit | g.left_bit | g.right_bit;
    const bool left = (live & g.live_left) != 0;
    const bool right = (live & g.live_right) != 0;
    // Pressing the bound modifier key itself must not defeat its own binding.
    const bool strict = exact && (trigger_group & group_bits) == 0;
    bool pass;
    if (required & g.left_bit) {
      pass = left && !(strict && right);
    } else if (required & g.right_bit) {
      pass = right && !(strict && left);
    } else if (required & g.generic_bit) {
      pass = left || right;
    } else {
      pass = !strict || (!left && !right);
    }
    if (!pass) return false;
  }
  return true;
}

std::uint8_t modifiers_of(const RawKeyEvent& event) {
  return event.modifiers.value_or(LIVE_MODIFIERS.load(std::memory_order_relaxed));
}

bool modifiers_match(std::uint16_t required, bool exact, std::uint16_t trigger_group) {
  // One read for all four groups, so the test sees a single state.
  return modifiers_match_state(LIVE_MODIFIERS.load(std::memory_order_relaxed), required, exact, trigger_group);
}

bool key_trigger_matches(const StructuredHotkeyBindingData& binding, const RawKeyEvent& event) {
  return key_trigger(binding, event, true);
}

bool binding_key_trigger_matches(const StructuredHotkeyBindingData& binding, const RawKeyEvent& event) {
  return key_trigger(binding, event, false);
}

bool hid_trigger_matches(const StructuredHotkeyBindingData& binding, const HidReport& report) {
  const auto* hid = binding.trigger.hid();
  if (hid == nullptr) return false;
  if (hid->device_id && *hid->device_id != report.device_id) return false;
  if (hid->usage_page != report.usage_page || hid->usage != report.usage) return false;
  if (hid->raw_data != report.raw_data) return false;
  return modifiers_match(binding.modifier_flags, true, 0);
}

std::vector<std::uint32_t> mouse_block_messages(const StructuredHotkeyBindingData& binding) {
  const auto* mouse = binding.trigger.mouse();
  if (mouse == nullptr) return {};
  using namespace platform;
  switch (mouse->button_flags) {
    case 0x001:
    case 0x002: return {WM_LBUTTONDOWN, WM_LBUTTONUP};
    case 0x004:
    case 0x008: return {WM_RBUTTONDOWN, WM_RBUTTONUP};
    case 0x010:
    case 0x020: return {WM_MBUTTONDOWN, WM_MBUTTONUP};
    case 0x040:
    case 0x080:
    case 0x100:
    case 0x200: return {WM_XBUTTONDOWN, WM_XBUTTONUP};
    case 0x400: return {WM_MOUSEWHEEL};
    case 0x800: return {WM_MOUSEHWHEEL};
    default: return {};
  }
}

}  // namespace vornic::hooks
