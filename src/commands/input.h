// Bodies of the key, key-block and HID commands.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/body.h"

namespace vornic::commands {

// One key transition synthesised with the system's own marker; the outcome is not reported.
CommandResult<void> send_key(std::uint16_t vk, std::uint32_t scan_code, std::uint32_t flags);
// Blocks / unblocks the key pair for the owner "manual".
CommandResult<void> block_key(std::uint16_t vk, std::uint32_t scan_code);
CommandResult<void> unblock_key(std::uint16_t vk, std::uint32_t scan_code);
// The key's name for its scan code, the extended flag off.
CommandResult<std::string> get_key_name(std::uint32_t scan_code, std::uint16_t virtual_key);

}  // namespace vornic::commands
