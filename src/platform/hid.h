// HID device files: opening a device interface path and reading the device's strings.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/types.h"

namespace vornic::platform {

using FileHandle = std::uintptr_t;  // kInvalidHandleValue when opening failed

inline constexpr std::uint32_t GENERIC_READ = 0x80000000u;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr std::uint32_t FILE_SHARE_READ = 0x00000001u;
inline constexpr std::uint32_t FILE_SHARE_WRITE = 0x00000002u;
inline constexpr std::uint32_t OPEN_EXISTING = 3;

class Hid {
 public:
  virtual ~Hid() = default;

  // CreateFile on a device path; kInvalidHandleValue on failure (last_error() tells why).
  virtual FileHandle create_file(std::u16string_view path, std::uint32_t access, std::uint32_t share_mode,
                                 std::uint32_t creation, std::uint32_t flags) = 0;
  virtual bool close_handle(FileHandle handle) = 0;
  // Fill `buffer` (`length` bytes) with the string as UTF-16 units, NUL-terminated when
  // it fits; false when the device has no such string or the handle is bad.
  virtual bool get_product_string(FileHandle handle, void* buffer, std::uint32_t length) = 0;
  virtual bool get_manufacturer_string(FileHandle handle, void* buffer, std::uint32_t length) = 0;
};

Hid& hid();
void set_hid_backend(Hid* backend);

}  // namespace vornic::platform
