// What a raw-input backend that wraps another answers alike, whatever its devices are: the list
// of its own devices followed by the inner backend's, a device's name or information, and a
// record it keeps, each by the size rules of the raw-input calls (a null buffer asks for the
// size; a short one gets kRawInputError, kInsufficientBuffer and the size it needs).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/raw_input.h"

namespace vornic::platform {

// `own` first, then the inner backend's devices.
std::uint32_t answer_device_list(const std::vector<RawInputDeviceListEntry>& own, RawInput& inner,
                                 RawInputDeviceListEntry* list, std::uint32_t* count, std::uint32_t entry_size);
// RIDI_DEVICENAME with `name`, RIDI_DEVICEINFO with `info`; any other command is refused.
std::uint32_t answer_device_info(std::string_view name, const RidDeviceInfo& info, std::uint32_t command, void* data,
                                 std::uint32_t* size);
// RID_HEADER or RID_INPUT of `record`, a whole record as WM_INPUT names it.
std::uint32_t answer_record(const std::vector<std::uint8_t>& record, std::uint32_t command, void* data,
                            std::uint32_t* size);

}  // namespace vornic::platform
