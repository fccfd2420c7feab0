#include "platform/raw_input_answers.h"

#include <algorithm>
#include <cstring>

#include "platform/error.h"
#include "platform/utf16.h"

namespace vornic::platform {

namespace {

// Copies `bytes` bytes of `from` into `data` (`size` in the caller's unit, `units` of them).
std::uint32_t answer_bytes(const void* from, std::uint32_t units, std::uint32_t bytes, void* data,
                           std::uint32_t* size) {
  if (data == nullptr) {
    *size = units;
    return 0;
  }
  if (*size < units) {
    *size = units;
    set_last_error(error_code::kInsufficientBuffer);
    return kRawInputError;
  }
  std::memcpy(data, from, bytes);
  return units;
}

}  // namespace

std::uint32_t answer_device_list(const std::vector<RawInputDeviceListEntry>& own, RawInput& inner,
                                 RawInputDeviceListEntry* list, std::uint32_t* count, std::uint32_t entry_size) {
  if (count == nullptr || entry_size != sizeof(RawInputDeviceListEntry)) {
    set_last_error(error_code::kInvalidParameter);
    return kRawInputError;
  }
  std::vector<RawInputDeviceListEntry> all = own;
  std::uint32_t inner_count = 0;
  if (inner.get_raw_input_device_list(nullptr, &inner_count, entry_size) != kRawInputError && inner_count > 0) {
    std::vector<RawInputDeviceListEntry> more(inner_count);
    const std::uint32_t got = inner.get_raw_input_device_list(more.data(), &inner_count, entry_size);
    if (got != kRawInputError) all.insert(all.end(), more.begin(), more.begin() + got);
  }
  const auto need = static_cast<std::uint32_t>(all.size());
  if (list == nullptr) {
    *count = need;
    return 0;
  }
  if (*count < need) {
    *count = need;
    set_last_error(error_code::kInsufficientBuffer);
    return kRawInputError;
  }
  std::copy(all.begin(), all.end(), list);
  return need;
}

std::uint32_t answer_device_info(std::string_view name, const RidDeviceInfo& info, std::uint32_t command, void* data,
                                 std::uint32_t* size) {
  if (size == nullptr) {
    set_last_error(error_code::kInvalidParameter);
    return kRawInputError;
  }
  if (command == RIDI_DEVICENAME) {
    const std::u16string units = utf8_to_utf16(name);
    const auto n = static_cast<std::uint32_t>(units.size() + 1);
    return answer_bytes(units.c_str(), n, n * sizeof(char16_t), data, size);
  }
  if (command == RIDI_DEVICEINFO) {
    // The structure is asked for whole: a null or short buffer gets its size back.
    if (data == nullptr || *size < sizeof(RidDeviceInfo)) {
      *size = sizeof(RidDeviceInfo);
      set_last_error(error_code::kInsufficientBuffer);
      return kRawInputError;
    }
    std::memcpy(data, &info, sizeof info);
    return sizeof info;
  }
  set_last_error(error_code::kInvalidParameter);
  return kRawInputError;
}

std::uint32_t answer_record(const std::vector<std::uint8_t>& record, std::uint32_t command, void* data,
                            std::uint32_t* size) {
  const auto want = static_cast<std::uint32_t>(command == RID_HEADER ? sizeof(RawInputHeader) : record.size());
  return answer_bytes(record.data(), want, want, data, size);
}

}  // namespace vornic::platform
