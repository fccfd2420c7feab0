#include "platform/linux/hidraw.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/error.h"
#include "platform/raw_input_answers.h"
#include "platform/utf16.h"
#include "platform/windows.h"

namespace vornic::platform::linux {

namespace fs = std::filesystem;

namespace {

// Handles of this backend, below the X11 backend's, which hands lower ones on to us.
constexpr RawDeviceHandle kDeviceBase = 0x7B000000;
constexpr RawInputHandle kRecordBase = 0x7C000000;
constexpr FileHandle kFileBase = 0x48000000;
constexpr std::size_t kKeptRecords = 64;
constexpr std::size_t kMaxReport = 4096;      // the largest report hidraw hands out
constexpr std::size_t kMaxDescriptor = 4096;  // HID_MAX_DESCRIPTOR_SIZE

std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out(limit, '\0');
  in.read(out.data(), static_cast<std::streamsize>(limit));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\0')) s.pop_back();
  std::size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

std::optional<std::string> string_file(const fs::path& path) {
  auto text = read_small_file(path, 256);
  if (!text) return std::nullopt;
  std::string t = trimmed(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

std::uint16_t hex16(const std::string& text) {
  try {
    return static_cast<std::uint16_t>(std::stoul(text, nullptr, 16) & 0xFFFF);
  } catch (...) {
    return 0;
  }
}

// The USB device above a HID device (the one with idVendor), whose own strings name it.
std::optional<fs::path> usb_device_above(const fs::path& hid_device) {
  std::error_code ec;
  fs::path at = fs::canonical(hid_device, ec);
  if (ec) return std::nullopt;
  for (int up = 0; up < 3 && at.has_parent_path(); ++up) {
    at = at.parent_path();
    if (fs::exists(at / "idVendor", ec)) return at;
  }
  return std::nullopt;
}

template <class T>
void put(std::vector<std::uint8_t>& out, const T& value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

bool write_units(const std::optional<std::string>& text, void* buffer, std::uint32_t length) {
  if (!text || buffer == nullptr) return false;
  const std::u16string units = utf8_to_utf16(*text);
  const std::size_t room = length / sizeof(char16_t);
  const std::size_t n = std::min(units.size(), room);
  std::memcpy(buffer, units.data(), n * sizeof(char16_t));
  if (n < room) static_cast<char16_t*>(buffer)[n] = u'\0';
  return true;
}

}  // namespace

std::vector<HidrawNode> enumerate_hidraw(const fs::path& sys_root, const fs::path& dev_root) {
  std::vector<HidrawNode> out;
  std::error_code ec;
  const fs::path dir = sys_root / "class" / "hidraw";
  std::vector<std::string> names;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("hidraw", 0) == 0) names.push_back(name);
  }
  // hidraw2 before hidraw10: the order the kernel made them in.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  for (const auto& name : names) {
    const fs::path device = dir / name / "device";
    auto uevent = read_small_file(device / "uevent", 4096);
    if (!uevent) continue;
    HidrawNode node;
    node.node = name;
    node.device_file = dev_root / name;
    std::istringstream lines(*uevent);
    for (std::string line; std::getline(lines, line);) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq), value = trimmed(line.substr(eq + 1));
      if (key == "HID_ID") {
        // bus:vendor:product, each in hexadecimal ("0003:0000046D:0000C547")
        std::istringstream parts(value);
        std::string bus, vendor, product;
        std::getline(parts, bus, ':');
        std::getline(parts, vendor, ':');
        std::getline(parts, product, ':');
        node.bus = hex16(bus);
        node.vendor_id = hex16(vendor);
        node.product_id = hex16(product);
      } else if (key == "HID_NAME") {
        node.name = value;
      } else if (key == "HID_PHYS") {
        node.phys = value;
      } else if (key == "HID_UNIQ") {
        node.uniq = value;
      }
    }
    if (auto usb = usb_device_above(device)) {
      node.product = string_file(*usb / "product");
      node.manufacturer = string_file(*usb / "manufacturer");
    }
    if (!node.product && !node.name.empty()) node.product = node.name;
    if (auto rdesc = read_small_file(device / "report_descriptor", kMaxDescriptor)) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(rdesc->data());
      node.descriptor = parse_hid_report_descriptor({bytes, rdesc->size()});
    }
    out.push_back(std::move(node));
  }
  return out;
}

std::string hidraw_device_path(const HidrawNode& node, std::size_t collection) {
  std::string where = node.phys;
  if (!node.uniq.empty()) where += (where.empty() ? "" : "#") + node.uniq;
  char ids[32];
  std::snprintf(ids, sizeof ids, "%04X:%04X:%04X", node.bus, node.vendor_id, node.product_id);
  std::string path = where.empty() ? node.device_file.string() : "hid:" + std::string(ids) + ":" + where;
  if (node.descriptor.collections.size() > 1) {
    char col[16];
    std::snprintf(col, sizeof col, "&col%02zu", collection + 1);
    path += col;
  }
  return path;
}

struct HidrawDevices::Impl {
  struct Entry {
    std::string path;
    std::string node;
    std::size_t collection = 0;
    std::uint16_t usage_page = 0;
    std::uint16_t usage = 0;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> product;
    std::optional<std::string> manufacturer;
    bool present = true;
  };
  struct OpenFile {
    int fd = -1;
    HidrawNode node;
    std::vector<std::size_t> entries;  // by collection
  };

  HidrawRoots roots;
  RawInput& inner_raw;
  Hid& inner_hid;
  HidrawLog log;

  mutable std::mutex mu;
  std::vector<Entry> entries;  // device handle = kDeviceBase + index; never shrinks
  std::vector<HidrawNode> nodes;
  std::set<std::pair<std::uint16_t, std::uint16_t>> classes;
  WindowHandle target;
  std::map<std::string, OpenFile> open;
  std::set<std::string> refused;  // nodes whose open failure was said once
  std::set<std::string> gone;     // nodes that reported removal: not opened again before a rescan
  std::deque<std::pair<RawInputHandle, std::vector<std::uint8_t>>> records;
  RawInputHandle next_record = 0;
  std::map<FileHandle, std::size_t> files;
  FileHandle next_file = 0;
  std::atomic<std::uint64_t> delivered{0};
  std::atomic<std::uint64_t> opened{0};

  std::thread reader;
  int wake_fd = -1;
  int inotify_fd = -1;
  std::atomic<bool> stopping{false};

  Impl(HidrawRoots r, RawInput& raw, Hid& hid, HidrawLog l)
      : roots(std::move(r)), inner_raw(raw), inner_hid(hid), log(std::move(l)) {}

  void say(bool warning, const std::string& text) {
    if (log) log(warning, text);
  }

  // Needs mu.
  void rescan() {
    nodes = enumerate_hidraw(roots.sys, roots.dev);
    gone.clear();
    for (auto& e : entries) e.present = false;
    std::set<std::string> paths;
    for (const auto& node : nodes) {
      for (std::size_t c = 0; c < node.descriptor.collections.size(); ++c) {
        std::string path = hidraw_device_path(node, c);
        // Two devices on one port with the same ids and no serial: tell them by their node.
        if (!paths.insert(path).second) path += "#" + node.node;
        const auto& col = node.descriptor.collections[c];
        auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.path == path; });
        if (it == entries.end()) it = entries.insert(entries.end(), Entry{});
        it->path = path;
        it->node = node.node;
        it->collection = c;
        it->usage_page = col.usage_page;
        it->usage = col.usage;
        it->vendor_id = node.vendor_id;
        it->product_id = node.product_id;
        it->product = node.product;
        it->manufacturer = node.manufacturer;
        it->present = true;
      }
    }
  }

  // Only vendor-defined collections are read: the raw-input side forwards nothing else, and
  // the keyboards and mice among the others reach the program through the input backend.
  bool wanted(const HidrawNode& node) const {
    if (!target) return false;
    return std::any_of(
        node.descriptor.collections.begin(), node.descriptor.collections.end(),
        [&](const HidCollection& c) { return c.usage_page >= 0xFF00 && classes.count({c.usage_page, c.usage}) != 0; });
  }

  // Needs mu. Opens what is registered and closes what is not, or is no longer there.
  void reconcile() {
    for (auto it = open.begin(); it != open.end();) {
      const auto node =
          std::find_if(nodes.begin(), nodes.end(), [&](const HidrawNode& n) { return n.node == it->first; });
      if (node == nodes.end() || !wanted(*node)) {
        ::close(it->second.fd);
        it = open.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& node : nodes) {
      if (!wanted(node) || open.count(node.node) != 0 || gone.count(node.node) != 0) continue;
      const int fd = ::open(node.device_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        const int e = errno;
        if (refused.insert(node.node).second) {
          std::string why = std::strerror(e);
          if (e == EACCES || e == EPERM)
            why += "; the desktop user needs read access to it (the README gives a udev rule for that)";
          say(true, "HID device " + node.device_file.string() + " (" + node.name + ") cannot be read: " + why);
        }
        continue;
      }
      if (refused.erase(node.node) != 0)
        say(false, "HID device " + node.device_file.string() + " (" + node.name + ") can be read now");
      OpenFile f;
      f.fd = fd;
      f.node = node;
      for (std::size_t c = 0; c < node.descriptor.collections.size(); ++c) {
        std::size_t index = 0;
        for (; index < entries.size(); ++index)
          if (entries[index].node == node.node && entries[index].collection == c && entries[index].present) break;
        f.entries.push_back(index);
      }
      open.emplace(node.node, std::move(f));
      opened.fetch_add(1);
    }
  }

  void wake() {
    if (wake_fd < 0) return;
    const std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  void start_reader() {
    if (reader.joinable()) return;
    wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd >= 0 &&
        ::inotify_add_watch(inotify_fd, roots.dev.c_str(), IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO) < 0) {
      say(true, "HID devices plugged in or out are not followed: cannot watch " + roots.dev.string() + ": " +
                    std::strerror(errno));
      ::close(inotify_fd);
      inotify_fd = -1;
    }
    reader = std::thread([this] { run(); });
  }

  // Hands on one report read from the open file of `node` as the raw-input parser reads it: the
  // report id first, 0 on a device that numbers no reports (hidraw leaves the id out then).
  // False when the file is no longer open (closed by a rescan meanwhile).
  bool deliver(const std::string& node, const std::uint8_t* data, std::size_t n) {
    WindowHandle to;
    RawInputHandle handle = 0;
    {
      std::lock_guard lk(mu);
      const auto open_file = open.find(node);
      if (open_file == open.end()) return false;
      const OpenFile& f = open_file->second;
      const int c = collection_of_report(f.node.descriptor, {data, n});
      if (c < 0 || static_cast<std::size_t>(c) >= f.entries.size()) return true;
      const std::size_t index = f.entries[static_cast<std::size_t>(c)];
      if (index >= entries.size() || !target) return true;
      const Entry& e = entries[index];
      if (classes.count({e.usage_page, e.usage}) == 0) return true;
      const bool unnumbered = !f.node.descriptor.numbered_reports;
      const std::size_t report_size = n + (unnumbered ? 1 : 0);
      RawInputHeader header;
      header.type = RIM_TYPEHID;
      header.device = kDeviceBase + index;
      header.wparam = RIM_INPUTSINK;
      RawHid hid;
      hid.size_hid = static_cast<std::uint32_t>(report_size);
      hid.count = 1;
      header.size = static_cast<std::uint32_t>(sizeof header + sizeof hid + report_size);
      std::vector<std::uint8_t> bytes;
      bytes.reserve(header.size);
      put(bytes, header);
      put(bytes, hid);
      if (unnumbered) bytes.push_back(0);
      bytes.insert(bytes.end(), data, data + n);
      handle = kRecordBase + (next_record++ & 0xFFFFFF);
      records.emplace_back(handle, std::move(bytes));
      while (records.size() > kKeptRecords) records.pop_front();
      to = target;
    }
    (void)windows().post_message(to, WM_INPUT, RIM_INPUTSINK, static_cast<LParam>(handle));
    delivered.fetch_add(1);  // counted once the window has it
    return true;
  }

  void run() {
    std::vector<std::uint8_t> buffer(kMaxReport);
    while (!stopping.load()) {
      std::vector<pollfd> fds;
      std::vector<std::string> nodes_polled;
      fds.push_back({wake_fd, POLLIN, 0});
      if (inotify_fd >= 0) fds.push_back({inotify_fd, POLLIN, 0});
      const std::size_t first_device = fds.size();
      {
        std::lock_guard lk(mu);
        for (const auto& [name, f] : open) {
          fds.push_back({f.fd, POLLIN, 0});
          nodes_polled.push_back(name);
        }
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        say(true, std::string("HID devices are no longer read: ") + std::strerror(errno));
        return;
      }
      if (stopping.load()) return;
      bool rescan_now = false, reconcile_now = false;
      if (fds[0].revents != 0) {
        std::uint64_t n;
        while (::read(wake_fd, &n, sizeof n) > 0) {
        }
        reconcile_now = true;
      }
      if (inotify_fd >= 0 && fds[1].revents != 0) {
        alignas(inotify_event) char events[4096];
        ssize_t got;
        while ((got = ::read(inotify_fd, events, sizeof events)) > 0) {
          for (ssize_t at = 0; at < got;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(events + at);
            if (ev->len > 0 && std::strncmp(ev->name, "hidraw", 6) == 0) rescan_now = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
          }
        }
      }
      for (std::size_t i = first_device; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        const std::string& name = nodes_polled[i - first_device];
        bool closed = false, removed = false;
        for (int reads = 0; reads < 64; ++reads) {
          const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
          if (n > 0) {
            if (!deliver(name, buffer.data(), static_cast<std::size_t>(n))) break;
            continue;
          }
          if (n == 0) {
            // The writer of a FIFO went away: open it again, it may come back.
            closed = true;
          } else if (errno != EAGAIN && errno != EINTR) {
            closed = removed = true;  // ENODEV: unplugged
          }
          break;
        }
        // The read decides a hang-up: a FIFO's writer may have come back between the poll and
        // the read, and closing then would cut that writer off.
        if (!closed && (fds[i].revents & POLLNVAL) != 0) closed = true;
        if (closed) {
          std::lock_guard lk(mu);
          auto it = open.find(name);
          if (it != open.end()) {
            ::close(it->second.fd);
            if (removed) say(false, "HID device " + it->second.node.device_file.string() + " was removed");
            open.erase(it);
          }
          if (removed) gone.insert(name);
          reconcile_now = true;
        }
      }
      if (rescan_now || reconcile_now) {
        std::lock_guard lk(mu);
        if (rescan_now) rescan();
        reconcile();
      }
    }
  }
};

HidrawDevices::HidrawDevices(HidrawRoots roots, RawInput& inner_raw, Hid& inner_hid, HidrawLog log)
    : impl_(std::make_unique<Impl>(std::move(roots), inner_raw, inner_hid, std::move(log))) {
  std::lock_guard lk(impl_->mu);
  impl_->rescan();
}

HidrawDevices::~HidrawDevices() { stop(); }

void HidrawDevices::stop() {
  impl_->stopping.store(true);
  impl_->wake();
  if (impl_->reader.joinable()) impl_->reader.join();
  std::lock_guard lk(impl_->mu);
  for (auto& [name, f] : impl_->open) ::close(f.fd);
  impl_->open.clear();
  for (int* fd : {&impl_->wake_fd, &impl_->inotify_fd})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
}

std::size_t HidrawDevices::open_device_files() const {
  std::lock_guard lk(impl_->mu);
  return impl_->open.size();
}

std::uint64_t HidrawDevices::reports_delivered() const { return impl_->delivered.load(); }

std::uint64_t HidrawDevices::device_files_opened() const { return impl_->opened.load(); }

bool HidrawDevices::register_raw_input_devices(const RawInputDevice* devices, std::uint32_t count,
                                               std::uint32_t entry_size) {
  if (entry_size != sizeof(RawInputDevice) || (devices == nullptr && count != 0)) {
    set_last_error(error_code::kInvalidParameter);
    return false;
  }
  // The simulated devices of the inner backend answer the same classes.
  if (!impl_->inner_raw.register_raw_input_devices(devices, count, entry_size)) return false;
  bool any = false;
  {
    std::lock_guard lk(impl_->mu);
    for (std::uint32_t i = 0; i < count; ++i) {
      const RawInputDevice& d = devices[i];
      if (d.usage_page == 0x01 && (d.usage == 0x02 || d.usage == 0x06)) continue;
      any = true;
      if ((d.flags & RIDEV_REMOVE) != 0) {
        impl_->classes.erase({d.usage_page, d.usage});
      } else {
        impl_->classes.insert({d.usage_page, d.usage});
        impl_->target = d.target;
      }
    }
    if (impl_->classes.empty()) impl_->target = {};
  }
  if (any) {
    if (!impl_->stopping.load()) impl_->start_reader();
    impl_->wake();
  }
  return true;
}

std::uint32_t HidrawDevices::get_raw_input_device_list(RawInputDeviceListEntry* list, std::uint32_t* count,
                                                       std::uint32_t entry_size) {
  if (count == nullptr || entry_size != sizeof(RawInputDeviceListEntry)) {
    set_last_error(error_code::kInvalidParameter);
    return kRawInputError;
  }
  std::vector<RawInputDeviceListEntry> own;
  {
    std::lock_guard lk(impl_->mu);
    impl_->rescan();
    for (std::size_t i = 0; i < impl_->entries.size(); ++i)
      if (impl_->entries[i].present) own.push_back({kDeviceBase + i, RIM_TYPEHID});
  }
  return answer_device_list(own, impl_->inner_raw, list, count, entry_size);
}

std::uint32_t HidrawDevices::get_raw_input_device_info(RawDeviceHandle device, std::uint32_t command, void* data,
                                                       std::uint32_t* size) {
  if (device < kDeviceBase || device >= kDeviceBase + 0x10000)
    return impl_->inner_raw.get_raw_input_device_info(device, command, data, size);
  if (size == nullptr) {
    set_last_error(error_code::kInvalidParameter);
    return kRawInputError;
  }
  std::lock_guard lk(impl_->mu);
  const std::size_t index = device - kDeviceBase;
  if (index >= impl_->entries.size()) {
    set_last_error(error_code::kInvalidHandle);
    return kRawInputError;
  }
  const auto& e = impl_->entries[index];
  RidDeviceInfo info;
  info.type = RIM_TYPEHID;
  info.hid.vendor_id = e.vendor_id;
  info.hid.product_id = e.product_id;
  info.hid.usage_page = e.usage_page;
  info.hid.usage = e.usage;
  return answer_device_info(e.path, info, command, data, size);
}

std::uint32_t HidrawDevices::get_raw_input_data(RawInputHandle input, std::uint32_t command, void* data,
                                                std::uint32_t* size, std::uint32_t header_size) {
  if (input < kRecordBase || input >= kRecordBase + 0x1000000)
    return impl_->inner_raw.get_raw_input_data(input, command, data, size, header_size);
  if (size == nullptr || header_size != sizeof(RawInputHeader)) {
    set_last_error(error_code::kInvalidParameter);
    return kRawInputError;
  }
  std::lock_guard lk(impl_->mu);
  const auto it =
      std::find_if(impl_->records.begin(), impl_->records.end(), [&](const auto& r) { return r.first == input; });
  if (it == impl_->records.end()) {
    set_last_error(error_code::kInvalidHandle);
    return kRawInputError;
  }
  return answer_record(it->second, command, data, size);
}

FileHandle HidrawDevices::create_file(std::u16string_view path, std::uint32_t access, std::uint32_t share_mode,
                                      std::uint32_t creation, std::uint32_t flags) {
  {
    const std::string wanted = utf16_to_utf8(path);
    std::lock_guard lk(impl_->mu);
    for (std::size_t i = 0; i < impl_->entries.size(); ++i) {
      if (impl_->entries[i].path != wanted || !impl_->entries[i].present) continue;
      // The strings come from sysfs: naming a device needs no access to its reports.
      const FileHandle h = kFileBase + ++impl_->next_file;
      impl_->files[h] = i;
      return h;
    }
  }
  return impl_->inner_hid.create_file(path, access, share_mode, creation, flags);
}

bool HidrawDevices::close_handle(FileHandle handle) {
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->files.erase(handle) != 0) return true;
  }
  return impl_->inner_hid.close_handle(handle);
}

bool HidrawDevices::get_product_string(FileHandle handle, void* buffer, std::uint32_t length) {
  {
    std::lock_guard lk(impl_->mu);
    if (auto it = impl_->files.find(handle); it != impl_->files.end())
      return write_units(impl_->entries[it->second].product, buffer, length);
  }
  return impl_->inner_hid.get_product_string(handle, buffer, length);
}

bool HidrawDevices::get_manufacturer_string(FileHandle handle, void* buffer, std::uint32_t length) {
  {
    std::lock_guard lk(impl_->mu);
    if (auto it = impl_->files.find(handle); it != impl_->files.end())
      return write_units(impl_->entries[it->second].manufacturer, buffer, length);
  }
  return impl_->inner_hid.get_manufacturer_string(handle, buffer, length);
}

}  // namespace vornic::platform::linux
