// Connections, start and stop, the key state and the other queries of X11Input.
#include "platform/x11/input.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "platform/keys.h"

#include "platform/x11/input_impl.h"

// After Xlib (input_impl.h).
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/x11/x_errors.h"

namespace vornic::platform::x11 {

using namespace input_detail;

namespace input_detail {}  // namespace input_detail

void X11Input::Impl::load_devices(Display* d) {
  int n = 0;
  XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n);
  std::vector<DeviceEntry> list;
  std::set<int> xtest;
  for (int i = 0; i < n; ++i) {
    const XIDeviceInfo& dev = info[i];
    if (dev.use == XIMasterKeyboard && std::strcmp(dev.name, "Virtual core keyboard") == 0)
      master_keyboard = dev.deviceid;
    if (dev.use == XIMasterPointer && std::strcmp(dev.name, "Virtual core pointer") == 0) master_pointer = dev.deviceid;
    if (dev.use != XISlaveKeyboard && dev.use != XISlavePointer) continue;
    list.push_back({dev.deviceid, dev.use == XISlaveKeyboard, dev.name});
    if (std::strstr(dev.name, "XTEST") != nullptr) xtest.insert(dev.deviceid);
  }
  if (info) XIFreeDeviceInfo(info);
  std::lock_guard lk(mu);
  device_list = std::move(list);
  xtest_devices = std::move(xtest);
}

void X11Input::Impl::load_table(Display* d) {
  XkbStateRec state{};
  XkbGetState(d, XkbUseCoreKbd, &state);
  std::array<std::array<std::uint32_t, 2>, 256> levels{};
  int min = 8, max = 255;
  XDisplayKeycodes(d, &min, &max);
  for (int code = min; code <= max && code < 256; ++code)
    for (unsigned level = 0; level < 2; ++level)
      levels[code][level] = static_cast<std::uint32_t>(
          XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), static_cast<int>(state.group), static_cast<int>(level)));
  auto built = std::make_shared<const KeyTable>(KeyTable::build(levels));
  const unsigned num = XkbKeysymToModifiers(d, XK_Num_Lock);
  std::lock_guard lk(mu);
  table = std::move(built);
  if (num != 0) num_lock_mask = num;
}

void X11Input::Impl::load_key_state(Display* d) {
  char keys[32] = {};
  XQueryKeymap(d, keys);
  auto t = table;
  for (int code = 8; code < 256; ++code) {
    if ((keys[code / 8] >> (code % 8)) & 1) {
      server_down[code].store(true);
      set_down(t->at(static_cast<std::uint8_t>(code)).vk, true);
    }
  }
  unsigned indicators = 0;
  XkbGetIndicatorState(d, XkbUseCoreKbd, &indicators);
  if (indicators & 0x1) key_state[VK_CAPITAL].fetch_or(0x01);
  if (indicators & 0x2) key_state[VK_NUMLOCK].fetch_or(0x01);
}

void X11Input::Impl::set_down(std::uint16_t vk, bool down) {
  if (vk == 0) return;
  auto& s = key_state[vk & 0xFF];
  if (down) {
    const bool was = (s.load() & 0x80) != 0;
    std::uint8_t v = s.load();
    v = static_cast<std::uint8_t>(v | 0x80);
    if (!was) v ^= 0x01;  // each press toggles, as the lock keys show it
    s.store(v);
  } else {
    s.fetch_and(static_cast<std::uint8_t>(~0x80));
  }
  const std::uint16_t g = generic_vk(vk);
  if (g != vk) {
    const std::uint16_t l = g == VK_SHIFT ? VK_LSHIFT : g == VK_CONTROL ? VK_LCONTROL : VK_LMENU;
    const bool any = ((key_state[l].load() | key_state[l + 1].load()) & 0x80) != 0;
    if (any)
      key_state[g].fetch_or(0x80);
    else
      key_state[g].fetch_and(static_cast<std::uint8_t>(~0x80));
  }
}

void X11Input::Impl::wake() {
  const std::uint64_t one = 1;
  (void)!write(wake_fd, &one, sizeof one);
}

X11Input::X11Input(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<X11Input> X11Input::open(const std::string& display, LogFn log, std::string* why) {
  auto fail = [&](std::string text) -> std::unique_ptr<X11Input> {
    if (why) *why = std::move(text);
    return nullptr;
  };
  install_error_handlers();
  Display* cap = XOpenDisplay(display.c_str());
  if (!cap) return fail(fmt::format("the display \"{}\" cannot be opened", display));
  int event = 0, error = 0, opcode = 0;
  int major = 2, minor = 2;
  if (!XQueryExtension(cap, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(cap, &major, &minor) != Success) {
    XCloseDisplay(cap);
    return fail("the display has no XInput 2.2");
  }
  int xt_event = 0, xt_error = 0, xt_major = 0, xt_minor = 0, xt_opcode = 0;
  if (!XTestQueryExtension(cap, &xt_event, &xt_error, &xt_major, &xt_minor) ||
      !XQueryExtension(cap, "XTEST", &xt_opcode, &xt_event, &xt_error)) {
    XCloseDisplay(cap);
    return fail("the display has no XTest");
  }
  Display* syn = XOpenDisplay(display.c_str());
  if (!syn) {
    XCloseDisplay(cap);
    return fail(fmt::format("the display \"{}\" cannot be opened twice", display));
  }
  auto impl = std::make_unique<Impl>();
  impl->log = std::move(log);
  impl->cap = cap;
  impl->syn = syn;
  impl->xi_opcode = opcode;
  impl->cap_ops = {opcode, xt_opcode, major > 2 || (major == 2 && minor >= 2)};
  {
    int xkb_opcode = 0, xkb_event = 0, xkb_error = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
    constexpr unsigned long kNews = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
    if (XkbQueryExtension(syn, &xkb_opcode, &xkb_event, &xkb_error, &xkb_major, &xkb_minor) &&
        XkbSelectEvents(syn, XkbUseCoreKbd, kNews, kNews))
      impl->syn_xkb_event = xkb_event;
  }
  impl->root = DefaultRootWindow(cap);
  impl->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  Impl* raw = impl.get();
  watch_connection(cap, [raw] {
    raw->lost.store(true);
    raw->running.store(false);
  });
  watch_connection(syn, [raw] { raw->lost.store(true); });
  // The table exists before anybody asks for it; the thread keeps it current.
  raw->load_table(syn);
  raw->load_devices(syn);
  std::unique_ptr<X11Input> out(new X11Input(std::move(impl)));
  raw->reader = std::thread([raw] { raw->run(); });
  return out;
}

X11Input::~X11Input() { stop(); }

void X11Input::stop() {
  Impl& d = *impl_;
  if (d.stopped) return;
  d.stopped = true;
  if (!d.lost.load()) {
    std::lock_guard lk(d.syn_mu);
    d.unbind_spare_keys();
  }
  d.running.store(false);
  d.wake();
  if (d.reader.joinable()) d.reader.join();
}

bool X11Input::capturing() const { return !impl_->lost.load() && impl_->running.load(); }

namespace {

// The last of our own key events still on their way for a key `matches`, if any.
template <class Matches>
std::optional<bool> pending_own_press(const std::deque<input_detail::LedgerEntry>& ledger, Matches matches) {
  const auto now = input_detail::Clock::now();
  for (auto it = ledger.rbegin(); it != ledger.rend(); ++it) {
    if (now - it->sent > input_detail::kLedgerLife) break;  // lost, and older ones with it
    if (it->kind == input_detail::LedgerEntry::Key && matches(it->detail)) return it->press;
  }
  return std::nullopt;
}

}  // namespace

bool X11Input::Impl::down_now(std::uint16_t vk) const {
  {
    std::lock_guard lk(mu);
    // VK_SHIFT stands for either Shift key; VK_LSHIFT for the left one only.
    const bool either = generic_vk(vk) == vk;
    const auto pending = pending_own_press(ledger, [&](std::uint32_t code) {
      const std::uint16_t of = table->at(static_cast<std::uint8_t>(code)).vk;
      return of == vk || (either && of != 0 && generic_vk(of) == vk);
    });
    if (pending) return *pending;
  }
  return down(vk);
}

bool X11Input::Impl::server_down_now(int code) const {
  {
    std::lock_guard lk(mu);
    const auto pending =
        pending_own_press(ledger, [&](std::uint32_t c) { return c == static_cast<std::uint32_t>(code); });
    if (pending) return *pending;
  }
  return server_down[static_cast<std::size_t>(code)].load();
}

std::int16_t X11Input::get_async_key_state(int vk) {
  if (vk < 0 || vk > 255) return 0;
  return impl_->down_now(static_cast<std::uint16_t>(vk)) ? static_cast<std::int16_t>(0x8000) : 0;
}

bool X11Input::get_keyboard_state(std::span<std::uint8_t, 256> state) {
  for (std::size_t i = 0; i < 256; ++i) state[i] = impl_->key_state[i].load();
  return true;
}

bool X11Input::key_held(std::uint8_t keycode) const { return impl_->server_down[keycode].load(); }

std::shared_ptr<const KeyTable> X11Input::key_table() const {
  std::lock_guard lk(impl_->mu);
  return impl_->table;
}

void X11Input::set_raw_record_sink(RawRecordSink sink) {
  auto s = std::make_shared<const RawRecordSink>(std::move(sink));
  std::lock_guard lk(impl_->mu);
  impl_->sink = std::move(s);
}

std::vector<DeviceEntry> X11Input::devices() const {
  std::lock_guard lk(impl_->mu);
  return impl_->device_list;
}

bool X11Input::wait_settled(std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  std::unique_lock lk(d.mu);
  return d.settled_cv.wait_for(lk, timeout, [&] { return d.selected && d.applied_generation == d.wanted_generation; });
}

}  // namespace vornic::platform::x11
