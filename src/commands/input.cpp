#include "commands/input.h"

#include "hooks/input_blocker.h"
#include "hooks/input_synthesis.h"
#include "hooks/mod.h"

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
  return hooks::key_name_text(scan_code, virtual_key, false);
}

}  // namespace vornic::commands
