// Key names, as the keyboard layout of the calling thread gives them.
#pragma once

#include <cstdint>
#include <string>

namespace vornic::hooks {

// The name used when the layout has none: "VK_0x" and at least two upper-case hex
// digits of the virtual key ("VK_0x1B", "VK_0x05", "VK_0x100").
std::string fallback_key_name(std::uint16_t vk);

// The key's name from its scan code and extended flag; left and right keys of a pair get
// one name. The fallback names `vk`.
std::string key_name_text(std::uint32_t scan_code, std::uint16_t vk, bool extended);

// The key's name from its virtual key alone (scan code from the layout, never extended,
// so keys that differ only by the extended flag get the keypad key's name).
std::string key_name_for_vk(std::uint16_t vk);

// The text the key types with the calling thread's key state, or its name when it types
// nothing (or is a dead key).
std::string key_char_text(std::uint16_t vk, std::uint32_t scan_code, bool extended);

}  // namespace vornic::hooks
