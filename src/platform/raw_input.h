// Raw input: registering a window as the sink of device classes, enumerating the devices,
// reading their names and information, and reading the record a WM_INPUT names.
//
// Records and structures keep the sizes the callers pass and test: a registration entry
// is 16 bytes, a record header 24 bytes, the device information 32 bytes. Calls that
// return a count answer kRawInputError (the all-ones 32-bit value) on failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace vornic::platform {

// The device handle a record's header names, and the handle a WM_INPUT carries in lParam.
using RawDeviceHandle = std::uintptr_t;
using RawInputHandle = std::uintptr_t;

inline constexpr std::uint32_t kRawInputError = 0xFFFFFFFFu;

inline constexpr std::uint32_t RIM_TYPEMOUSE = 0;
inline constexpr std::uint32_t RIM_TYPEKEYBOARD = 1;
inline constexpr std::uint32_t RIM_TYPEHID = 2;

inline constexpr std::uint32_t RIDEV_REMOVE = 0x00000001;
inline constexpr std::uint32_t RIDEV_INPUTSINK = 0x00000100;

inline constexpr std::uint32_t RID_HEADER = 0x10000005;
inline constexpr std::uint32_t RID_INPUT = 0x10000003;

inline constexpr std::uint32_t RIDI_DEVICENAME = 0x20000007;
inline constexpr std::uint32_t RIDI_DEVICEINFO = 0x2000000b;

// wParam of WM_INPUT: whether the sink was in front.
inline constexpr WParam RIM_INPUT = 0;
inline constexpr WParam RIM_INPUTSINK = 1;

// Key record flag: the break (release) bit.
inline constexpr std::uint16_t RI_KEY_MAKE = 0x00;
inline constexpr std::uint16_t RI_KEY_BREAK_BIT = 0x01;

struct RawInputDevice {
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  std::uint32_t flags = 0;  // RIDEV_*
  WindowHandle target;      // null with RIDEV_REMOVE
};
static_assert(sizeof(RawInputDevice) == 16, "a registration entry is 16 bytes");

struct RawInputDeviceListEntry {
  RawDeviceHandle device = 0;
  std::uint32_t type = 0;  // RIM_TYPE*
};

struct RawInputHeader {
  std::uint32_t type = 0;  // RIM_TYPE*
  std::uint32_t size = 0;  // the whole record, header included
  RawDeviceHandle device = 0;
  WParam wparam = 0;
};
static_assert(sizeof(RawInputHeader) == 24, "the record header is 24 bytes");

struct RawMouse {
  std::uint16_t flags = 0;  // MOUSE_MOVE_*
  std::uint16_t reserved = 0;
  std::uint16_t button_flags = 0;  // RI_MOUSE_*
  std::uint16_t button_data = 0;   // wheel delta, a signed value stored unsigned
  std::uint32_t raw_buttons = 0;
  std::int32_t last_x = 0;
  std::int32_t last_y = 0;
  std::uint32_t extra_information = 0;
};

struct RawKeyboard {
  std::uint16_t make_code = 0;
  std::uint16_t flags = 0;  // RI_KEY_*
  std::uint16_t reserved = 0;
  std::uint16_t vkey = 0;
  std::uint32_t message = 0;
  std::uint32_t extra_information = 0;
};

// A HID record: `count` reports of `size_hid` bytes each follow the two counts.
struct RawHid {
  std::uint32_t size_hid = 0;
  std::uint32_t count = 0;
  // std::uint8_t raw_data[size_hid * count] follows
};

// Offsets inside a record read with RID_INPUT.
inline constexpr std::size_t kRawInputDataOffset = sizeof(RawInputHeader);
inline constexpr std::size_t kRawHidDataOffset = kRawInputDataOffset + sizeof(RawHid);

struct RidDeviceInfoHid {
  std::uint32_t vendor_id = 0;
  std::uint32_t product_id = 0;
  std::uint32_t version_number = 0;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
};

struct RidDeviceInfo {
  std::uint32_t size = sizeof(RidDeviceInfo);  // must be set by the caller
  std::uint32_t type = 0;
  union {
    RidDeviceInfoHid hid;
    std::uint32_t words[6];  // room of the keyboard record, the largest
  };
  RidDeviceInfo() : words{} {}
};
static_assert(sizeof(RidDeviceInfo) == 32, "the device information is 32 bytes");

class RawInput {
 public:
  virtual ~RawInput() = default;

  // Registers (or removes) the entries in one call; `entry_size` must be 16. False on
  // failure, last_error() tells why; a failed call changes nothing.
  virtual bool register_raw_input_devices(const RawInputDevice* devices, std::uint32_t count,
                                          std::uint32_t entry_size) = 0;
  // `list` null: *count receives the number of devices, returns 0. Otherwise fills up to
  // *count entries and returns how many; kRawInputError (and *count = the need) when the
  // list is too small or the call fails.
  virtual std::uint32_t get_raw_input_device_list(RawInputDeviceListEntry* list, std::uint32_t* count,
                                                  std::uint32_t entry_size) = 0;
  // RIDI_DEVICENAME: `size` in UTF-16 units; `data` null asks for the length (returns 0,
  // *size = units with the NUL). RIDI_DEVICEINFO: `size` in bytes, `data` a RidDeviceInfo
  // whose size field is 32. Returns units or bytes copied, kRawInputError on failure (with
  // *size the need when it was too small).
  virtual std::uint32_t get_raw_input_device_info(RawDeviceHandle device, std::uint32_t command, void* data,
                                                  std::uint32_t* size) = 0;
  // RID_INPUT or RID_HEADER; `data` null asks for the size (returns 0, *size = bytes).
  // `header_size` must be 24. Returns the bytes copied or kRawInputError.
  virtual std::uint32_t get_raw_input_data(RawInputHandle input, std::uint32_t command, void* data, std::uint32_t* size,
                                           std::uint32_t header_size) = 0;
};

RawInput& raw_input();
void set_raw_input_backend(RawInput* backend);

}  // namespace vornic::platform
