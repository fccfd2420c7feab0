// The key-combination functions over the keyboard layout of the calling thread: the
// forms that the rest of the system calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "hooks/channels.h"
#include "records/key_combo.h"

namespace vornic::hooks {

// The platform's keyboard layout, as the records' key-combination functions ask it
// (scan codes, the key that types a character, `key_name_text`).
const records::KeyLayoutQueries& system_key_layout();

Result<records::KeyCombo> parse_key_combo(std::string_view text);
records::ScanAndExtended vk_scan_and_extended(std::uint16_t vk);
std::optional<records::StructuredHotkeyBindingData> binding_from_combo_text(std::string_view text);
std::optional<records::StructuredHotkeyBindingData> parse_hotkey_binding(const nlohmann::json& value);
records::HeldModifiers modifiers_from_keys(std::span<const records::KeyEventData> keys);
// The same over held keys as the keyboard channel delivers them.
records::HeldModifiers modifiers_from_keys(std::span<const RawKeyEvent> keys);

}  // namespace vornic::hooks
