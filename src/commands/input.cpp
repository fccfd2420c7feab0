#include "commands/input.h"

#include "hooks/input_blocker.h"
#include "hooks/input_synthesis.h"
#include "hooks/mod.h"
#include "platform/keyboard_layout.h"

namespace vornic::commands {

CommandResult<void> send_key(std::uint16_t vk, std::uint32_t scan_code, std::uint32_t flags) {
  // The outcome of sending is not reported: a failed insertion is only logged.
  const hooks::KeyInput input{scan_code, vk, flags};
  hooks::send_key_inputs({&input, 1});
  return {};
}

CommandResult<void> block_key(std::uint16_t vk, std::uint32_t scan_code) {
  hooks::block_key_for_owner("manual", vk, scan_code);
  return {};
}

CommandResult<void> unblock_key(std::uint16_t vk, std::uint32_t scan_code) {
  hooks::unblock_key_for_owner("manual", vk, scan_code);
  return {};
}

CommandResult<std::string> get_key_name(std::uint32_t scan_code, std::uint16_t virtual_key) {
  // The interface often sends an arrow or Home as its bare scan code (0x4B for Left), which
  // alone names the keypad key sharing it ("Num 4"). A virtual key that the layout gives only
  // to the extended key of that scan code tells which one is meant.
  const std::uint32_t scan_ex = platform::keyboard_layout().map_virtual_key(virtual_key, platform::MAPVK_VK_TO_VSC_EX);
  const bool extended = (scan_ex & 0xFF00) == 0xE000 && (scan_ex & 0xFF) == (scan_code & 0xFF);
  return hooks::key_name_text(scan_code, virtual_key, extended);
}

}  // namespace vornic::commands
