#include "platform/sim/raw_input.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "platform/error.h"
#include "platform/sim/desktop.h"
#include "platform/sim/input.h"
#include "platform/sim/windows.h"
#include "platform/utf16.h"

namespace vornic::platform::sim {

namespace {
// Records stay readable for a while after their WM_INPUT, as the system keeps them until
// the message is handled; the oldest are dropped beyond this many.
constexpr std::size_t kKeptRecords = 4096;
constexpr RawDeviceHandle kFirstDevice = 0x7000;
constexpr RawInputHandle kFirstRecord = 0x900000;
constexpr FileHandle kFirstFile = 0xA00;
}  // namespace

struct SimRawInput::Impl {
  mutable std::mutex mu;
  std::map<RawDeviceHandle, SimRawDevice> devices;
  std::vector<RawDeviceHandle> order;  // attached, enumeration order
  RawDeviceHandle next_device = kFirstDevice;
  RawDeviceHandle keyboard = 0;
  RawDeviceHandle mouse = 0;
  std::vector<RawRegistration> table;
  std::vector<std::vector<RawInputDevice>> calls;
  int register_failures = 0;
  ErrorCode register_error = 0;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> rejected;
  int list_failures = 0;
  int read_failures = 0;
  std::map<RawInputHandle, std::vector<std::uint8_t>> records;
  std::deque<RawInputHandle> record_order;
  RawInputHandle next_record = kFirstRecord;
  std::size_t posted = 0;
  std::map<FileHandle, RawDeviceHandle> files;
  FileHandle next_file = kFirstFile;
  std::map<RawDeviceHandle, std::size_t> name_queries;

  RawDeviceHandle add(SimRawDevice d) {
    const RawDeviceHandle h = next_device++;
    devices[h] = std::move(d);
    order.push_back(h);
    return h;
  }

  void reset() {
    devices.clear();
    order.clear();
    next_device = kFirstDevice;
    table.clear();
    calls.clear();
    register_failures = 0;
    rejected.clear();
    list_failures = 0;
    read_failures = 0;
    records.clear();
    record_order.clear();
    posted = 0;
    files.clear();
    name_queries.clear();
    SimRawDevice k;
    k.type = RIM_TYPEKEYBOARD;
    k.path = R"(\\?\HID#SIM_KEYBOARD&Col01#1&0001#{884b96c3-56ef-11d1-bc8c-00a0c91405dd})";
    k.usage_page = 0x01;
    k.usage = 0x06;
    keyboard = add(k);
    SimRawDevice m;
    m.type = RIM_TYPEMOUSE;
    m.path = R"(\\?\HID#SIM_MOUSE&Col01#1&0002#{378de44c-56ef-11d1-bc8c-00a0c91405dd})";
    m.usage_page = 0x01;
    m.usage = 0x02;
    mouse = add(m);
  }

  WindowHandle target_of(std::uint16_t page, std::uint16_t usage) const {
    for (const auto& r : table)
      if (r.usage_page == page && r.usage == usage) return r.target;
    return {};
  }

  RawInputHandle store(std::vector<std::uint8_t> bytes) {
    const RawInputHandle h = next_record++;
    records[h] = std::move(bytes);
    record_order.push_back(h);
    while (record_order.size() > kKeptRecords) {
      records.erase(record_order.front());
      record_order.pop_front();
    }
    ++posted;
    return h;
  }
};

SimRawInput::SimRawInput() : impl_(new Impl()) {
  impl_->reset();
  auto install = [this] {
    sim::input().set_raw_input_sink([this](const RawInputRecord& r) {
      std::vector<std::uint8_t> bytes;
      WindowHandle target;
      {
        std::lock_guard lk(impl_->mu);
        if (r.kind == EventKind::Key) {
          target = impl_->target_of(0x01, 0x06);
          if (!target) return;  // nobody asked: build no record, as every key passes here
          RawKeyboard k;
          k.make_code = r.make_code;
          k.flags = r.key_flags;
          k.vkey = r.vkey;
          k.message = r.message;
          k.extra_information = r.extra_information;
          bytes = keyboard_record(impl_->keyboard, k);
        } else {
          target = impl_->target_of(0x01, 0x02);
          if (!target) return;
          RawMouse m;
          m.flags = r.mouse_flags;
          m.button_flags = r.button_flags;
          m.button_data = r.button_data;
          m.last_x = r.last_x;
          m.last_y = r.last_y;
          m.extra_information = r.extra_information;
          bytes = mouse_record(impl_->mouse, m);
        }
      }
      post_record(target, bytes);
    });
  };
  install();
  sim::desktop().on_reset([this, install] {
    reset();
    install();
  });
}

void SimRawInput::reset() {
  std::lock_guard lk(impl_->mu);
  impl_->reset();
}

bool SimRawInput::register_raw_input_devices(const RawInputDevice* devices, std::uint32_t count,
                                             std::uint32_t entry_size) {
  std::lock_guard lk(impl_->mu);
  impl_->calls.emplace_back(devices, devices + (devices ? count : 0));
  if (!devices || count == 0 || entry_size != sizeof(RawInputDevice)) {
    set_last_error(error_code::kInvalidParameter);
    return false;
  }
  if (impl_->register_failures > 0) {
    --impl_->register_failures;
    set_last_error(impl_->register_error);
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto& d = devices[i];
    const bool remove = (d.flags & RIDEV_REMOVE) != 0;
    if (remove ? !d.target.is_null() : d.target.is_null() && (d.flags & RIDEV_INPUTSINK)) {
      set_last_error(error_code::kInvalidParameter);
      return false;
    }
    if (!remove && std::find(impl_->rejected.begin(), impl_->rejected.end(), std::pair{d.usage_page, d.usage}) !=
                       impl_->rejected.end()) {
      set_last_error(error_code::kInvalidParameter);
      return false;
    }
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto& d = devices[i];
    auto& t = impl_->table;
    t.erase(
        std::remove_if(t.begin(), t.end(),
                       [&](const RawRegistration& r) { return r.usage_page == d.usage_page && r.usage == d.usage; }),
        t.end());
    if (!(d.flags & RIDEV_REMOVE)) t.push_back({d.usage_page, d.usage, d.flags, d.target});
  }
  return true;
}

std::uint32_t SimRawInput::get_raw_input_device_list(RawInputDeviceListEntry* list, std::uint32_t* count,
                                                     std::uint32_t entry_size) {
  std::lock_guard lk(impl_->mu);
  if (!count || entry_size != sizeof(RawInputDeviceListEntry)) {
    set_last_error(error_code::kInvalidParameter);
    return kRawInputError;
  }
  const auto n = static_cast<std::uint32_t>(impl_->order.size());
  if (!list) {
    *count = n;
    return 0;
  }
  if (impl_->list_failures > 0) {
    --impl_->list_failures;
    set_last_error(error_code::kInvalidHandle);
    return kRawInputError;
  }
  if (*count < n) {
    *count = n;
    set_last_error(error_code::kInsufficientBuffer);
    return kRawInputError;
  }
  for (std::uint32_t i = 0; i < n; ++i) list[i] = {impl_->order[i], impl_->devices[impl_->order[i]].type};
  return n;
}

std::uint32_t SimRawInput::get_raw_input_device_info(RawDeviceHandle device, std::uint32_t command, void* data,
                                                     std::uint32_t* size) {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->devices.find(device);
  if (it == impl_->devices.end() || !size) {
    set_last_error(error_code::kInvalidHandle);
    return kRawInputError;
  }
  const SimRawDevice& d = it->second;
  if (command == RIDI_DEVICENAME) {
    if (d.name_fails) {
      set_last_error(error_code::kInvalidHandle);
      return kRawInputError;
    }
    const std::u16string name = utf8_to_utf16(d.path);
    const auto need = static_cast<std::uint32_t>(name.size() + 1);
    if (!data) {
      *size = need;
      return 0;
    }
    ++impl_->name_queries[device];
    if (*size < need) {
      *size = need;
      set_last_error(error_code::kInsufficientBuffer);
      return kRawInputError;
    }
    std::memcpy(data, name.c_str(), need * sizeof(char16_t));
    return need;
  }
  if (command == RIDI_DEVICEINFO) {
    if (!data) {
      *size = sizeof(RidDeviceInfo);
      return 0;
    }
    if (*size < sizeof(RidDeviceInfo) || static_cast<RidDeviceInfo*>(data)->size != sizeof(RidDeviceInfo)) {
      *size = sizeof(RidDeviceInfo);
      set_last_error(error_code::kInsufficientBuffer);
      return kRawInputError;
    }
    if (d.info_fails) {
      set_last_error(error_code::kInvalidHandle);
      return 0;
    }
    RidDeviceInfo info;
    info.type = d.type;
    if (d.type == RIM_TYPEHID) {
      info.hid.vendor_id = d.vendor_id;
      info.hid.product_id = d.product_id;
      info.hid.usage_page = d.usage_page;
      info.hid.usage = d.usage;
    }
    std::memcpy(data, &info, sizeof info);
    return sizeof info;
  }
  set_last_error(error_code::kInvalidParameter);
  return kRawInputError;
}

std::uint32_t SimRawInput::get_raw_input_data(RawInputHandle input, std::uint32_t command, void* data,
                                              std::uint32_t* size, std::uint32_t header_size) {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->records.find(input);
  if (it == impl_->records.end() || !size || header_size != sizeof(RawInputHeader) ||
      (command != RID_INPUT && command != RID_HEADER)) {
    set_last_error(it == impl_->records.end() ? error_code::kInvalidHandle : error_code::kInvalidParameter);
    return kRawInputError;
  }
  const auto& bytes = it->second;
  const auto need = static_cast<std::uint32_t>(command == RID_HEADER ? sizeof(RawInputHeader) : bytes.size());
  if (!data) {
    *size = need;
    return 0;
  }
  if (impl_->read_failures > 0) {
    --impl_->read_failures;
    set_last_error(error_code::kInvalidHandle);
    return kRawInputError;
  }
  if (*size < need) {
    set_last_error(error_code::kInsufficientBuffer);
    return kRawInputError;
  }
  std::memcpy(data, bytes.data(), need);
  return need;
}

FileHandle SimRawInput::create_file(std::u16string_view path, std::uint32_t, std::uint32_t, std::uint32_t creation,
                                    std::uint32_t) {
  std::lock_guard lk(impl_->mu);
  const std::string p = utf16_to_utf8(path);
  for (const auto& [h, d] : impl_->devices) {
    if (d.path != p || d.path.empty()) continue;
    if (d.open_fails || creation != OPEN_EXISTING) break;
    const FileHandle f = impl_->next_file++;
    impl_->files[f] = h;
    return f;
  }
  set_last_error(error_code::kAccessDenied);
  return kInvalidHandleValue;
}

bool SimRawInput::close_handle(FileHandle handle) {
  std::lock_guard lk(impl_->mu);
  if (impl_->files.erase(handle) == 0) {
    set_last_error(error_code::kInvalidHandle);
    return false;
  }
  return true;
}

namespace {
bool copy_string(const std::optional<std::u16string>& s, void* buffer, std::uint32_t length) {
  if (!s || !buffer) return false;
  const std::size_t units = std::min<std::size_t>(s->size() + 1, length / sizeof(char16_t));
  std::u16string with_nul = *s + u'\0';
  std::memcpy(buffer, with_nul.data(), units * sizeof(char16_t));
  return true;
}
}  // namespace

bool SimRawInput::get_product_string(FileHandle handle, void* buffer, std::uint32_t length) {
  std::lock_guard lk(impl_->mu);
  auto f = impl_->files.find(handle);
  if (f == impl_->files.end()) return false;
  return copy_string(impl_->devices[f->second].product, buffer, length);
}

bool SimRawInput::get_manufacturer_string(FileHandle handle, void* buffer, std::uint32_t length) {
  std::lock_guard lk(impl_->mu);
  auto f = impl_->files.find(handle);
  if (f == impl_->files.end()) return false;
  return copy_string(impl_->devices[f->second].manufacturer, buffer, length);
}

RawDeviceHandle SimRawInput::add_device(SimRawDevice device) {
  std::lock_guard lk(impl_->mu);
  return impl_->add(std::move(device));
}

void SimRawInput::remove_device(RawDeviceHandle device) {
  std::lock_guard lk(impl_->mu);
  auto& o = impl_->order;
  o.erase(std::remove(o.begin(), o.end(), device), o.end());
}

RawDeviceHandle SimRawInput::keyboard_device() const {
  std::lock_guard lk(impl_->mu);
  return impl_->keyboard;
}

RawDeviceHandle SimRawInput::mouse_device() const {
  std::lock_guard lk(impl_->mu);
  return impl_->mouse;
}

void SimRawInput::fail_register(int count, ErrorCode error) {
  std::lock_guard lk(impl_->mu);
  impl_->register_failures = count;
  impl_->register_error = error;
}

void SimRawInput::reject_class(std::uint16_t usage_page, std::uint16_t usage) {
  std::lock_guard lk(impl_->mu);
  impl_->rejected.emplace_back(usage_page, usage);
}

void SimRawInput::fail_device_list(int count) {
  std::lock_guard lk(impl_->mu);
  impl_->list_failures = count;
}

void SimRawInput::fail_read(int count) {
  std::lock_guard lk(impl_->mu);
  impl_->read_failures = count;
}

bool SimRawInput::send_hid_report(RawDeviceHandle device, const std::vector<std::uint8_t>& data, std::uint32_t count,
                                  std::uint32_t size_hid) {
  WindowHandle target;
  {
    std::lock_guard lk(impl_->mu);
    auto it = impl_->devices.find(device);
    if (it == impl_->devices.end()) return false;
    target = impl_->target_of(it->second.usage_page, it->second.usage);
  }
  if (!target) return false;
  post_record(target, hid_record(device, data, count, size_hid));
  return true;
}

RawInputHandle SimRawInput::post_record(WindowHandle target, const std::vector<std::uint8_t>& record) {
  RawInputHandle h;
  {
    std::lock_guard lk(impl_->mu);
    h = impl_->store(record);
  }
  sim::windows().post_message(target, WM_INPUT, RIM_INPUTSINK, static_cast<LParam>(h));
  return h;
}

namespace {
template <class T>
std::vector<std::uint8_t> make_record(std::uint32_t type, RawDeviceHandle device, const T& body,
                                      const std::vector<std::uint8_t>& tail = {}) {
  std::vector<std::uint8_t> out(sizeof(RawInputHeader) + sizeof(T) + tail.size());
  RawInputHeader h;
  h.type = type;
  h.size = static_cast<std::uint32_t>(out.size());
  h.device = device;
  h.wparam = RIM_INPUTSINK;
  std::memcpy(out.data(), &h, sizeof h);
  std::memcpy(out.data() + sizeof h, &body, sizeof body);
  if (!tail.empty()) std::memcpy(out.data() + sizeof h + sizeof body, tail.data(), tail.size());
  return out;
}
}  // namespace

std::vector<std::uint8_t> SimRawInput::keyboard_record(RawDeviceHandle device, const RawKeyboard& key) {
  return make_record(RIM_TYPEKEYBOARD, device, key);
}

std::vector<std::uint8_t> SimRawInput::mouse_record(RawDeviceHandle device, const RawMouse& mouse) {
  return make_record(RIM_TYPEMOUSE, device, mouse);
}

std::vector<std::uint8_t> SimRawInput::hid_record(RawDeviceHandle device, const std::vector<std::uint8_t>& data,
                                                  std::uint32_t count, std::uint32_t size_hid) {
  RawHid hid;
  hid.size_hid = size_hid;
  hid.count = count;
  return make_record(RIM_TYPEHID, device, hid, data);
}

std::vector<RawRegistration> SimRawInput::registrations() const {
  std::lock_guard lk(impl_->mu);
  return impl_->table;
}

std::vector<std::vector<RawInputDevice>> SimRawInput::register_calls() const {
  std::lock_guard lk(impl_->mu);
  return impl_->calls;
}

std::size_t SimRawInput::open_files() const {
  std::lock_guard lk(impl_->mu);
  return impl_->files.size();
}

std::size_t SimRawInput::name_queries(RawDeviceHandle device) const {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->name_queries.find(device);
  return it == impl_->name_queries.end() ? 0 : it->second;
}

std::size_t SimRawInput::posted_records() const {
  std::lock_guard lk(impl_->mu);
  return impl_->posted;
}

SimRawInput& raw_input() {
  // Never destroyed: the input processor may still deliver while the process exits.
  static SimRawInput* instance = new SimRawInput();
  return *instance;
}

}  // namespace vornic::platform::sim
