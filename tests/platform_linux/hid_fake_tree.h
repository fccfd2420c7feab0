// A sysfs tree and a device folder of our own with hidraw nodes in them: each node's device
// file is a FIFO the test writes reports into, as a device would hand them to hidraw.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform_linux/temp_dir.h"

namespace vornic::testing {

inline std::vector<std::uint8_t> hid_test_data(const std::string& name) {
  std::ifstream in(std::string(QV_TESTS_DIR) + "/data/hid/" + name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Waits (real time, bounded) for what another thread makes true.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

struct FakeHidDevice {
  std::string node;    // "hidraw3"
  std::string hid_id;  // "0003:0000046D:0000C547"
  std::string name;    // HID_NAME
  std::string phys;    // HID_PHYS
  std::vector<std::uint8_t> descriptor;
  std::optional<std::string> usb_product;
  std::optional<std::string> usb_manufacturer;
};

class FakeHidTree {
 public:
  FakeHidTree() {
    std::filesystem::create_directories(sys() / "class" / "hidraw");
    std::filesystem::create_directories(dev());
  }
  ~FakeHidTree() {
    for (int fd : writers_)
      if (fd >= 0) ::close(fd);
  }
  std::filesystem::path sys() const { return dir_ / "sys"; }
  std::filesystem::path dev() const { return dir_ / "dev"; }

  void add(const FakeHidDevice& d, bool with_device_file = true) {
    namespace fs = std::filesystem;
    const fs::path usb = sys() / "devices" / ("usb-" + d.node);
    const fs::path hid = usb / "1-2:1.2" / (d.hid_id.substr(0, 4) + ":" + d.node);
    fs::create_directories(hid);
    write(usb / "idVendor", d.hid_id.substr(9, 4));
    if (d.usb_product) write(usb / "product", *d.usb_product + "\n");
    if (d.usb_manufacturer) write(usb / "manufacturer", *d.usb_manufacturer + "\n");
    write(hid / "uevent", "DRIVER=hid-generic\nHID_ID=" + d.hid_id + "\nHID_NAME=" + d.name + "\nHID_PHYS=" + d.phys +
                              "\nHID_UNIQ=\nMODALIAS=hid:b0003\n");
    std::ofstream(hid / "report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char*>(d.descriptor.data()), static_cast<std::streamsize>(d.descriptor.size()));
    const fs::path cls = sys() / "class" / "hidraw" / d.node;
    fs::create_directories(cls);
    fs::create_directory_symlink(hid, cls / "device");
    if (with_device_file) make_device_file(d.node);
  }
  void make_device_file(const std::string& node) { (void)::mkfifo((dev() / node).c_str(), 0600); }
  void remove(const std::string& node) {
    std::error_code ec;
    std::filesystem::remove_all(sys() / "class" / "hidraw" / node, ec);
    std::filesystem::remove(dev() / node, ec);
  }

  // The device's side of its FIFO; open once the backend reads it (a FIFO has no writer
  // before its reader), then reports are written whole.
  bool connect(const std::string& node) {
    const auto path = dev() / node;
    int fd = -1;
    const bool ok = eventually([&] {
      fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return fd >= 0;
    });
    if (ok) writers_.push_back(fd);
    return ok;
  }
  bool send(const std::vector<std::uint8_t>& report) {
    return !writers_.empty() &&
           ::write(writers_.back(), report.data(), report.size()) == static_cast<ssize_t>(report.size());
  }
  void disconnect() {
    if (writers_.empty()) return;
    ::close(writers_.back());
    writers_.pop_back();
  }

 private:
  static void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
  TempDir dir_;
  std::vector<int> writers_;
};

// The receiver's vendor interface and its keyboard interface, as they sit on one port.
inline FakeHidDevice vendor_receiver(const std::string& node = "hidraw3") {
  return {node,
          "0003:0000046D:0000C547",
          "Logitech USB Receiver",
          "usb-0000:00:14.0-2/input2",
          hid_test_data("logitech-c547-if2-vendor.bin"),
          "USB Receiver",
          "Logitech"};
}
inline FakeHidDevice keyboard_receiver(const std::string& node = "hidraw2") {
  return {node,
          "0003:0000046D:0000C547",
          "Logitech USB Receiver",
          "usb-0000:00:14.0-2/input1",
          hid_test_data("logitech-c547-if1-keyboard.bin"),
          "USB Receiver",
          "Logitech"};
}

}  // namespace vornic::testing
