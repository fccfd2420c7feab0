#include "commands/input.h"

namespace vornic::commands {

CommandResult<void> send_key(std::uint16_t, std::uint32_t, std::uint32_t) { return not_built("send_key"); }

CommandResult<void> block_key(std::uint16_t, std::uint32_t) { return not_built("block_key"); }

CommandResult<void> unblock_key(std::uint16_t, std::uint32_t) { return not_built("unblock_key"); }

CommandResult<std::string> get_key_name(std::uint32_t, std::uint16_t) { return not_built("get_key_name"); }

CommandResult<nlohmann::json> get_hid_devices() { return not_built("get_hid_devices"); }

CommandResult<void> set_ignored_hid_devices(std::vector<std::string>) {
  return not_built("set_ignored_hid_devices");
}

}  // namespace vornic::commands
