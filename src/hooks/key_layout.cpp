#include "hooks/key_layout.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "hooks/mod.h"
#include "platform/keyboard_layout.h"

namespace vornic::hooks {
namespace {

class SystemKeyLayout final : public records::KeyLayoutQueries {
 public:
  std::uint32_t scan_code_for_vk(std::uint16_t vk) const override {
    return platform::keyboard_layout().map_virtual_key(vk, platform::MAPVK_VK_TO_VSC);
  }
  std::int16_t vk_for_char(char16_t ch) const override { return platform::keyboard_layout().vk_key_scan(ch); }
  std::string key_name(std::uint32_t scan_code, std::uint16_t vk, bool extended) const override {
    return key_name_text(scan_code, vk, extended);
  }
};

}  // namespace

const records::KeyLayoutQueries& system_key_layout() {
  static const SystemKeyLayout layout;
  return layout;
}

Result<records::KeyCombo> parse_key_combo(std::string_view text) {
  return records::parse_key_combo(text, system_key_layout());
}

records::ScanAndExtended vk_scan_and_extended(std::uint16_t vk) {
  return records::vk_scan_and_extended(vk, system_key_layout());
}

std::optional<records::StructuredHotkeyBindingData> binding_from_combo_text(std::string_view text) {
  return records::binding_from_combo_text(text, system_key_layout());
}

std::optional<records::StructuredHotkeyBindingData> parse_hotkey_binding(const nlohmann::json& value) {
  return records::parse_hotkey_binding(value, system_key_layout());
}

records::HeldModifiers modifiers_from_keys(std::span<const records::KeyEventData> keys) {
  return records::modifiers_from_keys(keys, system_key_layout());
}

records::HeldModifiers modifiers_from_keys(std::span<const RawKeyEvent> keys) {
  std::vector<records::KeyEventData> converted;
  converted.reserve(keys.size());
  for (const RawKeyEvent& k : keys) {
    converted.push_back({k.scan_code, k.virtual_key, k.flags, k.delay, k.device_id});
  }
  return records::modifiers_from_keys(converted, system_key_layout());
}

}  // namespace vornic::hooks
