// Raw input on X11: keyboards and mice are the XInput 2 slave devices (their names are the
// device strings); their records come from the capture and go to the registered window as
// WM_INPUT. HID classes stay with the inner backend.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/raw_input.h"
#include "platform/x11/input.h"

namespace vornic::platform::x11 {

class X11RawInput final : public platform::RawInput {
 public:
  X11RawInput(X11Input& input, platform::RawInput& inner);

  bool register_raw_input_devices(const RawInputDevice* devices, std::uint32_t count,
                                  std::uint32_t entry_size) override;
  std::uint32_t get_raw_input_device_list(RawInputDeviceListEntry* list, std::uint32_t* count,
                                          std::uint32_t entry_size) override;
  std::uint32_t get_raw_input_device_info(RawDeviceHandle device, std::uint32_t command, void* data,
                                          std::uint32_t* size) override;
  std::uint32_t get_raw_input_data(RawInputHandle input, std::uint32_t command, void* data, std::uint32_t* size,
                                   std::uint32_t header_size) override;

 private:
  void deliver(const RawRecord& r);

  X11Input& input_;
  platform::RawInput& inner_;
  std::mutex mu_;
  WindowHandle keyboard_target_;
  WindowHandle mouse_target_;
  RawInputHandle next_ = 0;
  std::deque<std::pair<RawInputHandle, std::vector<std::uint8_t>>> records_;  // the latest few
};

}  // namespace vornic::platform::x11
