// HID devices on Linux through hidraw: the devices are found in sysfs (class/hidraw), each
// top-level collection of a report descriptor is one raw-input device, and the reports of the
// collections whose class the core registered are read from /dev/hidrawN on a thread of their
// own and handed to the registered window as WM_INPUT records, as the raw-input parser expects.
// Devices that come and go are followed through inotify on the device folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid.h"
#include "platform/linux/hid_report_descriptor.h"
#include "platform/raw_input.h"

namespace vornic::platform::linux {

using HidrawLog = std::function<void(bool warning, const std::string& text)>;

// One hidraw node as sysfs describes it.
struct HidrawNode {
  std::string node;                   // "hidraw3"
  std::filesystem::path device_file;  // <dev>/hidraw3
  std::uint16_t bus = 0;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::string name;                    // HID_NAME: the kernel's name of the device
  std::string phys;                    // HID_PHYS: where it is attached ("usb-0000:00:14.0-2/input2")
  std::string uniq;                    // HID_UNIQ: a serial number or a Bluetooth address, often empty
  std::optional<std::string> product;  // the USB device's own strings, when it has them
  std::optional<std::string> manufacturer;
  HidReportDescriptor descriptor;
};

// The hidraw nodes under `sys_root`/class/hidraw, by node name; their device files are taken
// from `dev_root`. A node whose uevent cannot be read is left out.
std::vector<HidrawNode> enumerate_hidraw(const std::filesystem::path& sys_root, const std::filesystem::path& dev_root);

// The device path of one collection: stable across plugging in again and across starts as
// long as the device sits on the same port (the hidraw number is not).
std::string hidraw_device_path(const HidrawNode& node, std::size_t collection);

struct HidrawRoots {
  std::filesystem::path sys = "/sys";
  std::filesystem::path dev = "/dev";
};

class HidrawDevices final : public RawInput, public Hid {
 public:
  // Keyboards, mice and anything this backend does not know stay with `inner_raw` and
  // `inner_hid`.
  HidrawDevices(HidrawRoots roots, RawInput& inner_raw, Hid& inner_hid, HidrawLog log);
  ~HidrawDevices() override;
  HidrawDevices(const HidrawDevices&) = delete;
  HidrawDevices& operator=(const HidrawDevices&) = delete;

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

  // Ends the reader; every device file is closed. Called by the destructor too.
  void stop();

  // Tests: the number of device files open now, the opens so far, and the reports handed on
  // so far.
  std::size_t open_device_files() const;
  std::uint64_t device_files_opened() const;
  std::uint64_t reports_delivered() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vornic::platform::linux
