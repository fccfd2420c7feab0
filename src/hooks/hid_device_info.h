// One HID device as the raw-input side found it at registration, and its JSON text (an
// element of the `get_hid_devices` reply).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vornic::hooks {

struct HidDeviceInfo {
  std::string path;          // device interface path
  std::string product_name;  // display name of the device
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;

  bool operator==(const HidDeviceInfo&) const = default;
};

// Compact object, all six members in declared order.
void write_text(std::string& out, const HidDeviceInfo& device);
// A JSON array of the devices, in the given order ("[]" when empty).
void write_text(std::string& out, std::span<const HidDeviceInfo> devices);
std::string to_text(const HidDeviceInfo& device);
std::string to_text(std::span<const HidDeviceInfo> devices);

}  // namespace vornic::hooks
