#include "hooks/hid_device_info.h"

#include "records/json_text.h"

namespace vornic::hooks {

namespace jt = records::json_text;

void write_text(std::string& out, const HidDeviceInfo& device) {
  out += '{';
  jt::append_key(out, "path");
  jt::append_string(out, device.path);
  out += ',';
  jt::append_key(out, "product_name");
  jt::append_string(out, device.product_name);
  out += ',';
  jt::append_key(out, "usage_page");
  jt::append_uint(out, device.usage_page);
  out += ',';
  jt::append_key(out, "usage");
  jt::append_uint(out, device.usage);
  out += ',';
  jt::append_key(out, "vendor_id");
  jt::append_uint(out, device.vendor_id);
  out += ',';
  jt::append_key(out, "product_id");
  jt::append_uint(out, device.product_id);
  out += '}';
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
