// Bodies of the HID device commands.
#pragma once

#include <string>
#include <vector>

#include "commands/body.h"

namespace vornic::commands {

// The HID devices seen at raw-input registration: a JSON array of device records.
CommandResult<JsonText> get_hid_devices();
// Replaces the set of device paths whose reports are not forwarded.
CommandResult<void> set_ignored_hid_devices(std::vector<std::string> ignored);

}  // namespace vornic::commands
