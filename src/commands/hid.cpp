/*
 * Both commands only pass through to the hooks layer: the device list comes back as JSON text,
 * ignored paths go in.
 */
#include "commands/hid.h"

#include "hooks/hid_device_info.h"
#include "hooks/raw_input.h"

namespace vornic::commands {

CommandResult<JsonText> get_hid_devices() {
  const auto devices = hooks::list_hid_devices();
  return JsonText{hooks::to_text(devices)};
}

CommandResult<void> set_ignored_hid_devices(std::vector<std::string> ignored) {
  hooks::set_ignored_hid_devices(ignored);
  return {};
}

}  // namespace vornic::commands
