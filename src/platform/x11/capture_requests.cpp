#include "platform/x11/capture_requests.h"

#include <cstdint>
#include <cstring>
#include <vector>

// Xlib's request writing, and the two extensions' wire layouts.
#include <X11/Xlibint.h>
#include <X11/extensions/XI2proto.h>
#include <X11/extensions/xtestproto.h>

namespace vornic::platform::x11::capture_requests {

namespace {

// A request's fixed part, zeroed, with its opcodes; under the connection's lock.
template <class Req>
Req* begin_request(Display* d, int major, int minor, std::size_t size) {
  auto* req = static_cast<Req*>(_XGetRequest(d, static_cast<CARD8>(minor), size));
  const CARD16 length = req->length;
  std::memset(req, 0, size);
  reinterpret_cast<CARD8*>(req)[0] = static_cast<CARD8>(major);
  reinterpret_cast<CARD8*>(req)[1] = static_cast<CARD8>(minor);
  req->length = length;
  return req;
}

void end_request(Display* dpy) {  // named as Xlib's macro wants it
  UnlockDisplay(dpy);
  SyncHandle();
}

void fake(Display* d, const Opcodes& op, int type, int detail, int x, int y) {
  LockDisplay(d);
  auto* req = begin_request<xXTestFakeInputReq>(d, op.xtest, X_XTestFakeInput, sz_xXTestFakeInputReq);
  req->type = static_cast<BYTE>(type);
  req->detail = static_cast<BYTE>(detail);
  req->time = CurrentTime;
  req->root = None;
  req->rootX = static_cast<INT16>(x);
  req->rootY = static_cast<INT16>(y);
  end_request(d);
}

// The mask in whole 4-byte units, as the protocol carries it.
std::vector<unsigned char> padded(const XIEventMask& mask) {
  std::vector<unsigned char> out((static_cast<std::size_t>(mask.mask_len) + 3) / 4 * 4, 0);
  if (mask.mask_len > 0) std::memcpy(out.data(), mask.mask, static_cast<std::size_t>(mask.mask_len));
  return out;
}

}  // namespace

void fake_key(Display* d, const Opcodes& op, unsigned keycode, bool press) {
  fake(d, op, press ? KeyPress : KeyRelease, static_cast<int>(keycode), 0, 0);
}

void fake_button(Display* d, const Opcodes& op, unsigned button, bool press) {
  fake(d, op, press ? ButtonPress : ButtonRelease, static_cast<int>(button), 0, 0);
}

void fake_motion(Display* d, const Opcodes& op, int x, int y) { fake(d, op, MotionNotify, False, x, y); }

void fake_relative_motion(Display* d, const Opcodes& op, int dx, int dy) { fake(d, op, MotionNotify, True, dx, dy); }

int grab_device(Display* d, const Opcodes& op, int device, Window window, int grab_mode, int paired_mode,
                bool owner_events, const XIEventMask& mask) {
  const std::vector<unsigned char> bits = padded(mask);
  LockDisplay(d);
  auto* req = begin_request<xXIGrabDeviceReq>(d, op.xi, X_XIGrabDevice, sz_xXIGrabDeviceReq);
  req->grab_window = static_cast<CARD32>(window);
  req->time = CurrentTime;
  req->cursor = None;
  req->deviceid = static_cast<uint16_t>(device);
  req->grab_mode = static_cast<uint8_t>(grab_mode);
  req->paired_device_mode = static_cast<uint8_t>(paired_mode);
  req->owner_events = owner_events ? 1 : 0;
  req->mask_len = static_cast<uint16_t>(bits.size() / 4);
  req->length = static_cast<CARD16>(req->length + bits.size() / 4);
  Data(d, reinterpret_cast<const char*>(bits.data()), static_cast<long>(bits.size()));
  xXIGrabDeviceReply rep{};
  const int status = _XReply(d, reinterpret_cast<xReply*>(&rep), 0, xTrue) ? rep.status : -1;
  end_request(d);
  return status;
}

void ungrab_device(Display* d, const Opcodes& op, int device) {
  LockDisplay(d);
  auto* req = begin_request<xXIUngrabDeviceReq>(d, op.xi, X_XIUngrabDevice, sz_xXIUngrabDeviceReq);
  req->time = CurrentTime;
  req->deviceid = static_cast<uint16_t>(device);
  end_request(d);
}

void allow_events(Display* d, const Opcodes& op, int device, int mode, Time time) {
  LockDisplay(d);
  // A client that agreed on 2.2 speaks the longer form of the request, as the server expects.
  if (op.xi22) {
    auto* req = begin_request<xXI2_2AllowEventsReq>(d, op.xi, X_XIAllowEvents, sz_xXI2_2AllowEventsReq);
    req->time = static_cast<CARD32>(time);
    req->deviceid = static_cast<uint16_t>(device);
    req->mode = static_cast<uint8_t>(mode);
    req->grab_window = None;
  } else {
    auto* req = begin_request<xXIAllowEventsReq>(d, op.xi, X_XIAllowEvents, sz_xXIAllowEventsReq);
    req->time = static_cast<CARD32>(time);
    req->deviceid = static_cast<uint16_t>(device);
    req->mode = static_cast<uint8_t>(mode);
  }
  end_request(d);
}

int passive_grab(Display* d, const Opcodes& op, int grab_type, int device, int detail, Window window, int grab_mode,
                 int paired_mode, bool owner_events, const XIEventMask& mask,
                 std::span<const XIGrabModifiers> modifiers) {
  const std::vector<unsigned char> bits = padded(mask);
  std::vector<CARD32> mods;
  mods.reserve(modifiers.size());
  for (const XIGrabModifiers& m : modifiers) mods.push_back(static_cast<CARD32>(m.modifiers));
  LockDisplay(d);
  auto* req = begin_request<xXIPassiveGrabDeviceReq>(d, op.xi, X_XIPassiveGrabDevice, sz_xXIPassiveGrabDeviceReq);
  req->time = CurrentTime;
  req->grab_window = static_cast<CARD32>(window);
  req->cursor = None;
  req->detail = static_cast<uint32_t>(detail);
  req->deviceid = static_cast<uint16_t>(device);
  req->num_modifiers = static_cast<uint16_t>(mods.size());
  req->mask_len = static_cast<uint16_t>(bits.size() / 4);
  req->grab_type = static_cast<uint8_t>(grab_type);
  req->grab_mode = static_cast<uint8_t>(grab_mode);
  req->paired_device_mode = static_cast<uint8_t>(paired_mode);
  req->owner_events = owner_events ? 1 : 0;
  req->length = static_cast<CARD16>(req->length + bits.size() / 4 + mods.size());
  Data(d, reinterpret_cast<const char*>(bits.data()), static_cast<long>(bits.size()));
  Data(d, reinterpret_cast<const char*>(mods.data()), static_cast<long>(mods.size() * sizeof(CARD32)));
  xXIPassiveGrabDeviceReply rep{};
  int failed = -1;
  if (_XReply(d, reinterpret_cast<xReply*>(&rep), 0, xFalse)) {
    // One entry of a failed modifier set after another; only their number matters here.
    _XEatDataWords(d, rep.length);
    failed = rep.num_modifiers;
  }
  end_request(d);
  return failed;
}

void passive_ungrab(Display* d, const Opcodes& op, int grab_type, int device, int detail, Window window,
                    std::span<const XIGrabModifiers> modifiers) {
  std::vector<CARD32> mods;
  mods.reserve(modifiers.size());
  for (const XIGrabModifiers& m : modifiers) mods.push_back(static_cast<CARD32>(m.modifiers));
  LockDisplay(d);
  auto* req = begin_request<xXIPassiveUngrabDeviceReq>(d, op.xi, X_XIPassiveUngrabDevice, sz_xXIPassiveUngrabDeviceReq);
  req->grab_window = static_cast<CARD32>(window);
  req->detail = static_cast<uint32_t>(detail);
  req->deviceid = static_cast<uint16_t>(device);
  req->num_modifiers = static_cast<uint16_t>(mods.size());
  req->grab_type = static_cast<uint8_t>(grab_type);
  req->length = static_cast<CARD16>(req->length + mods.size());
  Data(d, reinterpret_cast<const char*>(mods.data()), static_cast<long>(mods.size() * sizeof(CARD32)));
  end_request(d);
}

}  // namespace vornic::platform::x11::capture_requests
