// The JSON text of a keyboard-channel event: the payload of `key-event`.
#pragma once

#include <string>

#include "hooks/channels.h"

namespace vornic::hooks {

// Compact object with `virtual_key`, `scan_code`, `flags`, `delay` and, only when the
// event has a device path, `device_id` (left out entirely otherwise, not null).
void write_text(std::string& out, const RawKeyEvent& event);
std::string to_text(const RawKeyEvent& event);

}  // namespace vornic::hooks
