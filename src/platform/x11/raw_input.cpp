/*
 * Packs the capture's records into raw input structures, posts a handle for each to the registered
 * window and answers the queries that follow. The constructor connects the capture to deliver, and
 * registration chooses the target windows. deliver stores the bytes before it posts WM_INPUT, and
 * get_raw_input_data later finds them by the handle in that message. Queries about handles outside
 * this backend's ranges go to the inner backend.
 */
#include "platform/x11/raw_input.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/raw_input_answers.h"
#include "platform/windows.h"

namespace vornic::platform::x11 {

namespace {

// Device handles and record handles of this backend, apart from the inner backend's.
constexpr RawDeviceHandle kDeviceBase = 0x7D000000;
// The low 24 bits count records, so these handles run from 0x7E000000 to 0x7EFFFFFF, above every
// device handle.
constexpr RawInputHandle kRecordBase = 0x7E000000;
// A window that falls more than this many records behind finds its oldest handles invalid.
constexpr std::size_t kKeptRecords = 64;

// A device handle is the base plus the X device id: id 5 is 0x7D000005.
bool is_device(RawDeviceHandle h) { return h >= kDeviceBase && h < kDeviceBase + 0x10000; }

// Copies the object's bytes as they lie in memory, so T must be a plain structure without pointers
// to own.
template <class T>
void put(std::vector<std::uint8_t>& out, const T& value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

}  // namespace

X11RawInput::X11RawInput(X11Input& input, platform::RawInput& inner) : input_(input), inner_(inner) {
  // The sink holds a bare this, so the object must outlive every call the capture makes to it.
  input_.set_raw_record_sink([this](const RawRecord& r) { deliver(r); });
}

bool X11RawInput::register_raw_input_devices(const RawInputDevice* devices, std::uint32_t count,
                                             std::uint32_t entry_size) {
  if (entry_size != sizeof(RawInputDevice) || (devices == nullptr && count != 0)) {
    set_last_error(error_code::kInvalidParameter);
    return false;
  }
  std::vector<RawInputDevice> others;
  // Changes are gathered in copies and stored at the end, so a failed call leaves the targets
  // alone. If one call names a class twice, the later entry wins.
  WindowHandle keyboard = keyboard_target_, mouse = mouse_target_;
  for (std::uint32_t i = 0; i < count; ++i) {
    const RawInputDevice& d = devices[i];
    const bool remove = (d.flags & RIDEV_REMOVE) != 0;
    if (d.usage_page == 0x01 && d.usage == 0x06)
      keyboard = remove ? WindowHandle{} : d.target;
    else if (d.usage_page == 0x01 && d.usage == 0x02)
      mouse = remove ? WindowHandle{} : d.target;
    else
      others.push_back(d);
  }
  // The inner backend is asked before anything is stored and without the lock; its refusal fails
  // the whole call.
  if (!others.empty() &&
      !inner_.register_raw_input_devices(others.data(), static_cast<std::uint32_t>(others.size()), entry_size))
    return false;
  std::lock_guard lk(mu_);
  keyboard_target_ = keyboard;
  mouse_target_ = mouse;
  return true;
}

std::uint32_t X11RawInput::get_raw_input_device_list(RawInputDeviceListEntry* list, std::uint32_t* count,
                                                     std::uint32_t entry_size) {
  std::vector<RawInputDeviceListEntry> own;
  for (const DeviceEntry& d : input_.devices())
    own.push_back({kDeviceBase + static_cast<RawDeviceHandle>(d.id), d.keyboard ? RIM_TYPEKEYBOARD : RIM_TYPEMOUSE});
  return answer_device_list(own, inner_, list, count, entry_size);
}

std::uint32_t X11RawInput::get_raw_input_device_info(RawDeviceHandle device, std::uint32_t command, void* data,
                                                     std::uint32_t* size) {
  if (!is_device(device)) return inner_.get_raw_input_device_info(device, command, data, size);
  if (size == nullptr) {
    set_last_error(error_code::kInvalidParameter);
    return kRawInputError;
  }
  const int id = static_cast<int>(device - kDeviceBase);
  const auto list = input_.devices();
  const auto it = std::find_if(list.begin(), list.end(), [&](const DeviceEntry& d) { return d.id == id; });
  // The device list is fetched again on each call, so a handle whose device has since gone ends
  // here.
  if (it == list.end()) {
    set_last_error(error_code::kInvalidHandle);
    return kRawInputError;
  }
  RidDeviceInfo info;
  info.type = it->keyboard ? RIM_TYPEKEYBOARD : RIM_TYPEMOUSE;
  return answer_device_info(it->name, info, command, data, size);
}

std::uint32_t X11RawInput::get_raw_input_data(RawInputHandle input, std::uint32_t command, void* data,
                                              std::uint32_t* size, std::uint32_t header_size) {
  if (input < kRecordBase) return inner_.get_raw_input_data(input, command, data, size, header_size);
  if (size == nullptr || header_size != sizeof(RawInputHeader)) {
    set_last_error(error_code::kInvalidParameter);
    return kRawInputError;
  }
  // Held until the answer is copied out, because deliver could otherwise drop the record while it
  // is being read.
  std::lock_guard lk(mu_);
  const auto it = std::find_if(records_.begin(), records_.end(), [&](const auto& r) { return r.first == input; });
  if (it == records_.end()) {
    set_last_error(error_code::kInvalidHandle);
    return kRawInputError;
  }
  return answer_record(it->second, command, data, size);
}

void X11RawInput::deliver(const RawRecord& r) {
  WindowHandle target;
  RawInputHandle handle = 0;
  {
    // The lock covers the targets and the queue and ends before the message is posted, so mu_ is
    // not held during that call.
    std::lock_guard lk(mu_);
    target = r.is_key ? keyboard_target_ : mouse_target_;
    // With no window registered for this class the record is dropped and uses up no handle.
    if (!target) return;
    std::vector<std::uint8_t> bytes;
    RawInputHeader header;
    header.type = r.is_key ? RIM_TYPEKEYBOARD : RIM_TYPEMOUSE;
    header.device = kDeviceBase + static_cast<RawDeviceHandle>(r.device);
    header.wparam = RIM_INPUTSINK;
    if (r.is_key) {
      RawKeyboard k;
      k.make_code = r.make_code;
      k.flags = r.key_flags;
      k.vkey = r.vkey;
      k.message = r.message;
      k.extra_information = r.extra_information;
      // The size counts header and body together and must be set before put copies the header.
      header.size = static_cast<std::uint32_t>(sizeof header + sizeof k);
      put(bytes, header);
      put(bytes, k);
    } else {
      RawMouse m;
      m.button_flags = r.button_flags;
      m.button_data = r.button_data;
      m.last_x = r.last_x;
      m.last_y = r.last_y;
      m.extra_information = r.extra_information;
      header.size = static_cast<std::uint32_t>(sizeof header + sizeof m);
      put(bytes, header);
      put(bytes, m);
    }
    // The counter wraps after 16,777,216 records; a handle is reused only long after its old
    // record has left the queue.
    handle = kRecordBase + (next_++ & 0xFFFFFF);
    records_.emplace_back(handle, std::move(bytes));
    while (records_.size() > kKeptRecords) records_.pop_front();
  }
  (void)windows().post_message(target, WM_INPUT, RIM_INPUTSINK, static_cast<LParam>(handle));
}

}  // namespace vornic::platform::x11
