#include "hooks/raw_input.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "hooks/channels.h"
#include "hooks/input_synthesis.h"
#include "platform/error.h"
#include "platform/hid.h"
#include "platform/registry.h"
#include "platform/utf16.h"
#include "platform/windows.h"
#include "shell/log.h"

namespace vornic::hooks {

namespace {

using platform::RawDeviceHandle;

constexpr std::uint16_t kPageGeneric = 0x01;
constexpr std::uint16_t kUsageMouse = 0x02;
constexpr std::uint16_t kUsageKeyboard = 0x06;
constexpr std::uint16_t kPageConsumer = 0x0C;
constexpr std::uint16_t kPageVendorFirst = 0xFF00;
constexpr std::uint32_t kEntrySize = sizeof(platform::RawInputDevice);
constexpr std::uint32_t kHeaderSize = sizeof(platform::RawInputHeader);

template <class T>
struct Table {
  std::mutex mu;
  T data;
};

// Created on first use and never destroyed: the main thread may parse input while the
// process exits.
struct Tables {
  Table<std::map<RawDeviceHandle, std::string>> device_names;              // DEVICE_NAME_CACHE
  Table<std::map<std::string, std::optional<std::string>>> display_names;  // DISPLAY_NAME_CACHE
  Table<std::vector<HidDeviceInfo>> hid_devices;                           // HID_DEVICES
  Table<std::map<std::string, std::string>> hid_device_names;              // HID_DEVICE_NAMES
  Table<std::set<std::string>> ignored;                                    // IGNORED_HID_DEVICES
  Table<std::vector<std::pair<std::uint16_t, std::uint16_t>>> registered;  // REGISTERED_HID_CLASSES
};

Tables& tables() {
  static Tables* t = new Tables();
  return *t;
}

// Case folding of the ASCII letters: the words the rules look for are ASCII.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

void strip_trailing_nuls(std::u16string& s) {
  while (!s.empty() && s.back() == u'\0') s.pop_back();
}

platform::RawInputDevice entry(std::uint16_t page, std::uint16_t usage, platform::WindowHandle target) {
  return {page, usage, platform::RIDEV_INPUTSINK, target};
}

std::optional<std::string> raw_device_name(RawDeviceHandle device) {
  if (device == 0) return std::nullopt;
  auto& cache = tables().device_names;
  {
    std::lock_guard lk(cache.mu);
    auto it = cache.data.find(device);
    if (it != cache.data.end()) return it->second;
  }
  auto& ri = platform::raw_input();
  std::uint32_t units = 0;
  if (ri.get_raw_input_device_info(device, platform::RIDI_DEVICENAME, nullptr, &units) != 0 || units == 0)
    return std::nullopt;
  std::u16string buf(units, u'\0');
  const std::uint32_t got = ri.get_raw_input_device_info(device, platform::RIDI_DEVICENAME, buf.data(), &units);
  if (got == 0 || got == platform::kRawInputError) return std::nullopt;
  buf.resize(std::min<std::size_t>(got, buf.size()));
  strip_trailing_nuls(buf);
  std::string name = platform::utf16_to_utf8(buf);
  {
    std::lock_guard lk(cache.mu);
    cache.data.emplace(device, name);
  }
  return name;
}

using StringCall = bool (platform::Hid::*)(platform::FileHandle, void*, std::uint32_t);

std::optional<std::string> hid_string(platform::FileHandle file, StringCall call) {
  std::u16string buf(256, u'\0');
  if (!(platform::hid().*call)(file, buf.data(), 512)) return std::nullopt;
  strip_trailing_nuls(buf);
  std::string text = trim(platform::utf16_to_utf8(buf));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> hid_product_name(platform::FileHandle file) {
  return hid_string(file, &platform::Hid::get_product_string);
}

std::optional<std::string> hid_manufacturer_name(platform::FileHandle file) {
  return hid_string(file, &platform::Hid::get_manufacturer_string);
}

std::string hid_device_name(const std::string& path, const platform::RidDeviceInfoHid& info) {
  std::optional<std::string> product, manufacturer;
  auto& h = platform::hid();
  const platform::FileHandle file =
      h.create_file(platform::utf8_to_utf16(path), platform::GENERIC_READ | platform::GENERIC_WRITE,
                    platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, platform::OPEN_EXISTING, 0);
  if (file != platform::kInvalidHandleValue) {
    product = hid_product_name(file);
    manufacturer = hid_manufacturer_name(file);
    (void)h.close_handle(file);
  }
  return choose_hid_device_name(product, manufacturer, path, info.usage_page, info.usage,
                                static_cast<std::uint16_t>(info.vendor_id),
                                static_cast<std::uint16_t>(info.product_id));
}

bool register_list(const std::vector<platform::RawInputDevice>& list) {
  return platform::raw_input().register_raw_input_devices(list.data(), static_cast<std::uint32_t>(list.size()),
                                                          kEntrySize);
}

std::vector<platform::RawInputDeviceListEntry> enumerate_devices() {
  auto& ri = platform::raw_input();
  std::uint32_t count = 0;
  if (ri.get_raw_input_device_list(nullptr, &count, sizeof(platform::RawInputDeviceListEntry)) ==
      platform::kRawInputError) {
    log::warn(kRawInputLogTarget, "[raw-input] GetRawInputDeviceList failed");
    return {};
  }
  std::vector<platform::RawInputDeviceListEntry> list(count);
  if (count == 0) return list;
  const std::uint32_t got =
      ri.get_raw_input_device_list(list.data(), &count, sizeof(platform::RawInputDeviceListEntry));
  if (got == platform::kRawInputError) {
    log::warn(kRawInputLogTarget, "[raw-input] GetRawInputDeviceList failed");
    return {};
  }
  list.resize(std::min<std::size_t>(got, list.size()));
  return list;
}

template <class T>
bool read_at(const std::vector<std::uint8_t>& buf, std::size_t offset, T& out) {
  if (buf.size() < offset || buf.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, buf.data() + offset, sizeof(T));
  return true;
}

std::string debug_optional(const std::optional<std::string>& s) {
  return s ? fmt::format("Some({:?})", *s) : std::string("None");
}

void handle_hid(const std::vector<std::uint8_t>& buf, const std::optional<std::string>& path) {
  platform::RawHid hid;
  if (!read_at(buf, platform::kRawInputDataOffset, hid)) return;
  if (!path || hid.count == 0 || hid.size_hid == 0) return;
  std::optional<HidDeviceInfo> device;
  {
    auto& t = tables().hid_devices;
    std::lock_guard lk(t.mu);
    for (const auto& d : t.data)
      if (d.path == *path) {
        device = d;
        break;
      }
  }
  if (!device || device->usage_page < kPageVendorFirst) return;
  {
    auto& t = tables().ignored;
    std::lock_guard lk(t.mu);
    if (t.data.count(*path)) return;
  }
  std::optional<std::string> product_name;
  {
    auto& t = tables().hid_device_names;
    std::lock_guard lk(t.mu);
    auto it = t.data.find(*path);
    if (it != t.data.end()) product_name = it->second;
  }
  const std::size_t size = hid.size_hid;
  const std::size_t available = buf.size() - platform::kRawHidDataOffset;
  for (std::uint32_t i = 0; i < hid.count; ++i) {
    const std::size_t begin = static_cast<std::size_t>(i) * size;
    // A record shorter than its counts claim: what lies beyond it is not read.
    if (begin > available || available - begin < size) break;
    if (!hid_channel_created()) continue;
    HidReport report;
    report.device_id = *path;
    report.usage_page = device->usage_page;
    report.usage = device->usage;
    report.product_name = product_name;
    const auto* data = buf.data() + platform::kRawHidDataOffset + begin;
    report.raw_data.assign(data, data + size);
    send_hid(std::move(report));
  }
}

void handle_raw_input_or_abort(platform::RawInputHandle input) noexcept {
  // A failure cannot be carried out of a window procedure: noexcept ends the process.
  handle_raw_input(input);
}

}  // namespace

bool is_generic_device_name(std::string_view text) {
  const std::string l = lower(text);
  for (std::string_view needle :
       {"usb receiver", "usb input device", "hid-compliant", "usb composite device", "usb device"})
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

std::string hid_class_name(std::uint16_t usage_page, std::uint16_t usage) {
  if (usage_page == 0x01) {
    switch (usage) {
      case 0x01: return "Pointer";
      case 0x02: return "Mouse";
      case 0x04: return "Joystick";
      case 0x05: return "Gamepad";
      case 0x06: return "Keyboard";
      case 0x07: return "Keypad";
      case 0x08: return "Multi-axis Controller";
      case 0x09: return "Tablet PC Controls";
      default: return "HID Device";
    }
  }
  if (usage_page == 0x0C) return "Media Controls";
  if (usage_page == 0x0D) {
    switch (usage) {
      case 0x01: return "Digitizer";
      case 0x02: return "Pen Input";
      case 0x04: return "Touch Screen";
      case 0x05: return "Touch Pad";
      default: return "HID Device";
    }
  }
  if (usage_page == 0x20) return "Sensor";
  if (usage_page >= kPageVendorFirst) return "Vendor Device";
  return "HID Device";
}

std::u16string decode_registry_text(std::span<const std::uint8_t> bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<char16_t>(bytes[i] | (static_cast<unsigned>(bytes[i + 1]) << 8)));
  return out;
}

std::optional<std::string> device_display_name(const std::string& path) {
  auto& cache = tables().display_names;
  {
    std::lock_guard lk(cache.mu);
    auto it = cache.data.find(path);
    if (it != cache.data.end()) return it->second;
  }
  auto compute = [&]() -> std::optional<std::string> {
    constexpr std::string_view prefix = R"(\\?\)";
    if (path.size() < prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string rest = path.substr(prefix.size());
    const std::size_t end = rest.rfind("#{");
    if (end == std::string::npos) return std::nullopt;
    std::string instance = rest.substr(0, end);
    std::replace(instance.begin(), instance.end(), '#', '\\');
    auto& reg = platform::registry();
    platform::RegKey key = 0;
    const std::u16string sub = u"SYSTEM\\CurrentControlSet\\Enum\\" + platform::utf8_to_utf16(instance);
    if (reg.open_key(platform::Hive::LocalMachine, sub, platform::key_access::kRead, &key) !=
        platform::registry_error::kSuccess)
      return std::nullopt;
    std::uint32_t size = 0;
    if (reg.query_value(key, u"DeviceDesc", nullptr, nullptr, &size) != platform::registry_error::kSuccess ||
        size == 0) {
      reg.close_key(key);
      return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(size, 0);
    const auto read = reg.query_value(key, u"DeviceDesc", nullptr, bytes.data(), &size);
    reg.close_key(key);
    if (read != platform::registry_error::kSuccess) return std::nullopt;
    bytes.resize(std::min<std::size_t>(size, bytes.size()));
    std::u16string units = decode_registry_text(bytes);
    strip_trailing_nuls(units);
    std::string text = platform::utf16_to_utf8(units);
    // Descriptions are often "@driver.inf,%key%;Display text": the text is the last part.
    const std::size_t semi = text.rfind(';');
    if (semi != std::string::npos) text = trim(std::string_view(text).substr(semi + 1));
    const std::string l = lower(text);
    if (l.empty() || l.find("keyboard device") != std::string::npos || l.find("hid-compliant") != std::string::npos ||
        l.find("standard ps/2") != std::string::npos)
      return std::nullopt;
    return text;
  };
  std::optional<std::string> result = compute();
  {
    std::lock_guard lk(cache.mu);
    cache.data.emplace(path, result);
  }
  return result;
}

std::string choose_hid_device_name(const std::optional<std::string>& product,
                                   const std::optional<std::string>& manufacturer, const std::string& path,
                                   std::uint16_t usage_page, std::uint16_t usage, std::uint16_t vendor_id,
                                   std::uint16_t product_id) {
  const bool good_product = product && !is_generic_device_name(*product);
  const bool good_manufacturer = manufacturer && !is_generic_device_name(*manufacturer);
  if (good_product) {
    if (good_manufacturer && !lower(*product).starts_with(lower(*manufacturer))) return *manufacturer + " " + *product;
    return *product;
  }
  if (good_manufacturer) return fmt::format("{} ({:04X}:{:04X})", *manufacturer, vendor_id, product_id);
  if (auto desc = device_display_name(path)) return *desc;
  const std::string c = hid_class_name(usage_page, usage);
  if (vendor_id != 0 || product_id != 0) return fmt::format("Unknown {} ({:04X}:{:04X})", c, vendor_id, product_id);
  return fmt::format("Virtual {}", c);
}

Status register_raw_input(platform::WindowHandle main_window) {
  create_raw_input_channels();
  const std::vector<platform::RawInputDevice> standard = {entry(kPageGeneric, kUsageKeyboard, main_window),
                                                          entry(kPageGeneric, kUsageMouse, main_window)};
  if (!register_list(standard))
    return err("Failed to register keyboard/mouse: " + platform::error_text(platform::last_error()));

  std::vector<HidDeviceInfo> devices;
  for (const auto& d : enumerate_devices()) {
    if (d.type != platform::RIM_TYPEHID) continue;
    const std::optional<std::string> path = raw_device_name(d.device);
    if (!path) continue;
    platform::RidDeviceInfo info;
    std::uint32_t size = sizeof info;
    const std::uint32_t got =
        platform::raw_input().get_raw_input_device_info(d.device, platform::RIDI_DEVICEINFO, &info, &size);
    if (got == 0 || got == platform::kRawInputError) continue;
    HidDeviceInfo dev;
    dev.path = *path;
    dev.usage_page = info.hid.usage_page;
    dev.usage = info.hid.usage;
    dev.vendor_id = static_cast<std::uint16_t>(info.hid.vendor_id);
    dev.product_id = static_cast<std::uint16_t>(info.hid.product_id);
    dev.product_name = hid_device_name(*path, info.hid);
    log::info(kRawInputLogTarget,
              "[raw-input] HID device: page=0x{:04X} usage=0x{:04X} vid=0x{:04X} pid=0x{:04X} name={} path={}",
              dev.usage_page, dev.usage, dev.vendor_id, dev.product_id, dev.product_name, dev.path);
    devices.push_back(std::move(dev));
  }
  {
    auto& t = tables().hid_devices;
    std::lock_guard lk(t.mu);
    t.data = devices;
  }
  for (const auto& d : devices) {
    auto& t = tables().hid_device_names;
    std::lock_guard lk(t.mu);
    t.data[d.path] = d.product_name;
  }

  std::vector<std::pair<std::uint16_t, std::uint16_t>> classes;
  for (const auto& d : devices) {
    if (d.usage_page == kPageGeneric && (d.usage == kUsageMouse || d.usage == kUsageKeyboard)) continue;
    if (d.usage_page == kPageConsumer) continue;
    if (d.usage == 0) {
      log::warn(kRawInputLogTarget, "[raw-input] skipping page=0x{:04X} usage=0x{:04X} (undefined usage)", d.usage_page,
                d.usage);
      continue;
    }
    const std::pair c{d.usage_page, d.usage};
    if (std::find(classes.begin(), classes.end(), c) == classes.end()) classes.push_back(c);
  }

  std::vector<platform::RawInputDevice> all = standard;
  for (const auto& [page, usage] : classes) all.push_back(entry(page, usage, main_window));
  std::vector<std::pair<std::uint16_t, std::uint16_t>> registered;
  if (register_list(all)) {
    log::info(kRawInputLogTarget, "[raw-input] registered {} device classes (2 standard + {} HID)", all.size(),
              classes.size());
    registered = classes;
  } else {
    log::warn(kRawInputLogTarget, "[raw-input] bulk HID registration failed, falling back to one-by-one");
    std::vector<platform::RawInputDevice> accepted = standard;
    for (const auto& [page, usage] : classes) {
      std::vector<platform::RawInputDevice> attempt = accepted;
      attempt.push_back(entry(page, usage, main_window));
      if (register_list(attempt)) {
        accepted = std::move(attempt);
        registered.emplace_back(page, usage);
        log::info(kRawInputLogTarget, "[raw-input]   + page=0x{:04X} usage=0x{:04X} registered", page, usage);
      } else {
        log::warn(kRawInputLogTarget, "[raw-input]   - page=0x{:04X} usage=0x{:04X} rejected by OS", page, usage);
      }
    }
    log::info(kRawInputLogTarget, "[raw-input] registered {} device classes (2 standard + {}/{} HID)",
              registered.size() + 2, registered.size(), classes.size());
  }
  {
    auto& t = tables().registered;
    std::lock_guard lk(t.mu);
    t.data = std::move(registered);
  }
  return {};
}

platform::LResult main_window_subclass_proc(platform::WindowHandle window, std::uint32_t message,
                                            platform::WParam wparam, platform::LParam lparam, std::uintptr_t,
                                            std::uintptr_t) {
  auto& w = platform::windows();
  if (message == platform::WM_NCDESTROY) {
    w.remove_window_subclass(window, &main_window_subclass_proc, kRawInputSubclassId);
  } else if (message == platform::WM_INPUT) {
    handle_raw_input_or_abort(static_cast<platform::RawInputHandle>(lparam));
  }
  return w.def_subclass_proc(window, message, wparam, lparam);
}

void handle_raw_input(platform::RawInputHandle input) {
  auto& ri = platform::raw_input();
  std::uint32_t size = 0;
  if (ri.get_raw_input_data(input, platform::RID_INPUT, nullptr, &size, kHeaderSize) != 0 || size == 0) return;
  std::vector<std::uint8_t> buf(size, 0);
  const std::uint32_t got = ri.get_raw_input_data(input, platform::RID_INPUT, buf.data(), &size, kHeaderSize);
  if (got == 0 || got == platform::kRawInputError) return;
  buf.resize(std::min<std::size_t>(got, buf.size()));
  platform::RawInputHeader header;
  if (!read_at(buf, 0, header)) return;
  // Looked up only for input that goes on: our own synthesised input, dropped here, comes
  // back once for every step a macro plays.
  const auto path = [&] { return raw_device_name(header.device); };
  switch (header.type) {
    case platform::RIM_TYPEMOUSE: {
      platform::RawMouse m;
      if (!read_at(buf, platform::kRawInputDataOffset, m)) return;
      if (m.extra_information == OWN_INPUT_MARKER) return;
      std::optional<std::string> device = path();
      if (m.button_flags != 0)
        log::trace(kRawInputLogTarget, "[raw-input] mouse button_flags=0x{:04X} device={}", m.button_flags,
                   debug_optional(device));
      records::MouseEventData e;
      e.button_flags = m.button_flags;
      e.button_data = static_cast<std::int16_t>(m.button_data);
      e.mouse_flags = m.flags;
      e.x = m.last_x;
      e.y = m.last_y;
      e.device_id = std::move(device);
      send_mouse(std::move(e));
      return;
    }
    case platform::RIM_TYPEKEYBOARD: {
      platform::RawKeyboard k;
      if (!read_at(buf, platform::kRawInputDataOffset, k)) return;
      if (k.extra_information == OWN_INPUT_MARKER) return;
      RawKeyEvent e;
      e.virtual_key = k.vkey;
      e.scan_code = k.make_code;
      e.flags = (k.flags & platform::RI_KEY_BREAK_BIT) ? 0x80 : 0;
      e.delay = 0;
      e.device_id = path();
      send_keyboard(std::move(e));
      return;
    }
    case platform::RIM_TYPEHID: handle_hid(buf, path()); return;
    default: log::debug(kRawInputLogTarget, "[raw-input] unknown device type: {}", header.type); return;
  }
}

void unregister_raw_input() {
  std::vector<platform::RawInputDevice> removal = {{kPageGeneric, kUsageKeyboard, platform::RIDEV_REMOVE, {}},
                                                   {kPageGeneric, kUsageMouse, platform::RIDEV_REMOVE, {}}};
  {
    auto& t = tables().registered;
    std::lock_guard lk(t.mu);
    for (const auto& [page, usage] : t.data) {
      if (page == kPageGeneric && (usage == kUsageMouse || usage == kUsageKeyboard)) continue;
      removal.push_back({page, usage, platform::RIDEV_REMOVE, {}});
    }
  }
  (void)register_list(removal);
  log::info(kRawInputLogTarget, "Raw input devices unregistered");
}

std::vector<HidDeviceInfo> list_hid_devices() {
  auto& t = tables().hid_devices;
  std::lock_guard lk(t.mu);
  return t.data;
}

void set_ignored_hid_devices(std::span<const std::string> paths) {
  std::set<std::string> next(paths.begin(), paths.end());
  auto& t = tables().ignored;
  std::lock_guard lk(t.mu);
  t.data = std::move(next);
}

void reset_raw_input_tables_for_tests() {
  auto& t = tables();
  auto clear = [](auto& table) {
    std::lock_guard lk(table.mu);
    table.data = {};
  };
  clear(t.device_names);
  clear(t.display_names);
  clear(t.hid_devices);
  clear(t.hid_device_names);
  clear(t.ignored);
  clear(t.registered);
}

}  // namespace vornic::hooks
