#include "hooks/hid_device_info.h"

#include "records/json_text.h"

namespace vornic::hooks {

namespace jt = records::json_text;

void write_text(std::string& out, const HidDeviceInfo& device) {
  jt::ObjectWriter(out)
      .string("path", device.path)
      .string("product_name", device.product_name)
      .uint("usage_page", device.usage_page)
      .uint("usage", device.usage)
      .uint("vendor_id", device.vendor_id)
      .uint("product_id", device.product_id)
      .close();
}

void write_text(std::string& out, std::span<const HidDeviceInfo> devices) {
  out += '[';
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (i != 0) out += ',';
    write_text(out, devices[i]);
  }
  out += ']';
}

std::string to_text(const HidDeviceInfo& device) {
  std::string out;
  write_text(out, device);
  return out;
}

std::string to_text(std::span<const HidDeviceInfo> devices) {
  std::string out;
  write_text(out, devices);
  return out;
}

}  // namespace vornic::hooks
