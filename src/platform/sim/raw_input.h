// The simulated raw-input service and HID device files.
//
// Devices have handles, interface paths, ids, usages and strings. A keyboard and a mouse
// are attached from the start ("\\?\HID#SIM_KEYBOARD..." and "\\?\HID#SIM_MOUSE..."); the
// events of the input pipeline's raw-input stage are reported as theirs. While a class is
// registered with a target window, each event of that class becomes a record and a
// WM_INPUT posted to the window (its owning thread's loop dispatches it). HID reports come
// from a test control. Registration calls can be made to fail as a whole or for chosen
// classes.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid.h"
#include "platform/raw_input.h"

namespace vornic::platform::sim {

struct SimRawDevice {
  std::uint32_t type = RIM_TYPEHID;
  std::string path;  // UTF-8; empty: the device has no name
  std::uint32_t vendor_id = 0;
  std::uint32_t product_id = 0;
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  std::optional<std::u16string> product;       // none: the string call fails
  std::optional<std::u16string> manufacturer;  // likewise
  bool open_fails = false;                     // CreateFile on the path fails
  bool info_fails = false;                     // RIDI_DEVICEINFO fails
  bool name_fails = false;                     // RIDI_DEVICENAME fails
};

struct RawRegistration {
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  std::uint32_t flags = 0;
  WindowHandle target;
  friend bool operator==(const RawRegistration&, const RawRegistration&) = default;
};

class SimRawInput final : public platform::RawInput, public platform::Hid {
 public:
  static constexpr int kAlways = std::numeric_limits<int>::max();

  SimRawInput();

  bool register_raw_input_devices(const RawInputDevice* devices, std::uint32_t count,
                                  std::uint32_t entry_size) override;
  std::uint32_t get_raw_input_device_list(RawInputDeviceListEntry* list, std::uint32_t* count,
                                          std::uint32_t entry_size) override;
  std::uint32_t get_raw_input_device_info(RawDeviceHandle device, std::uint32_t command, void* data,
                                          std::uint32_t* size) override;
  std::uint32_t get_raw_input_data(RawInputHandle input, std::uint32_t command, void* data, std::uint32_t* size,
                                   std::uint32_t header_size) override;

  FileHandle create_file(std::u16string_view path, std::uint32_t access, std::uint32_t share_mode,
                         std::uint32_t creation, std::uint32_t flags) override;
  bool close_handle(FileHandle handle) override;
  bool get_product_string(FileHandle handle, void* buffer, std::uint32_t length) override;
  bool get_manufacturer_string(FileHandle handle, void* buffer, std::uint32_t length) override;

  // --- controls ---
  // Back to the two standard devices, no registrations, no failures, empty logs.
  void reset();
  RawDeviceHandle add_device(SimRawDevice device);
  // Detaches a device: it leaves the list; its handle still names it in records.
  void remove_device(RawDeviceHandle device);
  RawDeviceHandle keyboard_device() const;
  RawDeviceHandle mouse_device() const;
  // The next `count` registration calls fail with `error`.
  void fail_register(int count = 1, ErrorCode error = error_code::kInvalidParameter);
  // Every registration call that holds this class fails (as the system refuses some).
  void reject_class(std::uint16_t usage_page, std::uint16_t usage);
  // The next `count` device-list calls that fill a list fail.
  void fail_device_list(int count = 1);
  // The next `count` record reads fail.
  void fail_read(int count = 1);
  // A record with `count` reports of `size_hid` bytes (data holds count * size_hid bytes)
  // from the device, posted as WM_INPUT to the window its class is registered with.
  // False when the class is not registered (nothing is posted).
  bool send_hid_report(RawDeviceHandle device, const std::vector<std::uint8_t>& data, std::uint32_t count,
                       std::uint32_t size_hid);
  // Posts a record as it is (any type) to `target`; returns its handle.
  RawInputHandle post_record(WindowHandle target, const std::vector<std::uint8_t>& record);
  // Builds the bytes of a record.
  static std::vector<std::uint8_t> keyboard_record(RawDeviceHandle device, const RawKeyboard& key);
  static std::vector<std::uint8_t> mouse_record(RawDeviceHandle device, const RawMouse& mouse);
  static std::vector<std::uint8_t> hid_record(RawDeviceHandle device, const std::vector<std::uint8_t>& data,
                                              std::uint32_t count, std::uint32_t size_hid);

  std::vector<RawRegistration> registrations() const;               // the table as it stands
  std::vector<std::vector<RawInputDevice>> register_calls() const;  // every call, failed ones too
  std::size_t open_files() const;
  std::size_t name_queries(RawDeviceHandle device) const;  // RIDI_DEVICENAME calls with a buffer
  std::size_t posted_records() const;

 private:
  struct Impl;
  Impl* impl_;
};

SimRawInput& raw_input();

}  // namespace vornic::platform::sim
