#include "platform/x11/input.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "platform/error.h"
#include "platform/keys.h"
#include "platform/sim/threads.h"
#include "platform/threads.h"
#include "platform/x11/x_errors.h"

// Xlib last: its macros (Status, Bool, None) would rewrite the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/x11/monitors.h"

namespace vornic::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// How long an event waits for a hook's thread before that hook is passed over.
constexpr std::chrono::milliseconds kHookTimeout{1000};
// Our own events come back within milliseconds; older ledger entries were lost.
constexpr std::chrono::milliseconds kLedgerLife{2000};

constexpr std::uint16_t RI_KEY_BREAK = 0x01;
constexpr std::uint16_t RI_KEY_E0 = 0x02;

struct Hook {
  HookHandle handle = 0;
  bool keyboard = true;
  ThreadId owner = 0;
  KeyboardHookProc key_proc;
  MouseHookProc mouse_proc;
};
using Chain = std::vector<std::shared_ptr<Hook>>;  // most recent first

// One event we sent, waiting to come back.
struct LedgerEntry {
  enum Kind : std::uint8_t { Key, Button, Motion } kind = Key;
  std::uint32_t detail = 0;  // key code or button
  bool press = false;
  std::uint64_t extra_info = 0;
  Clock::time_point sent;
};

// A passive grab: key code or button with one modifier mask (AnyModifier for all).
struct Grab {
  bool key = true;
  int detail = 0;
  unsigned modifiers = 0;
  auto operator<=>(const Grab&) const = default;
};

// What the hooks decided for an event that arrives twice, raw and through one of our grabs.
// Each verdict pairs with exactly one twin: two presses of a key within one millisecond of
// server time are two events, not one seen twice.
struct Verdict {
  bool key = true;
  int detail = 0;
  bool press = false;
  Time time = 0;
  bool swallowed = false;
  bool from_grab = false;  // decided on the grabbed twin; the raw one is still to come
};

// A grab of ours that is active: a swallowed press whose release has not come yet.
struct HeldGrab {
  int detail = 0;
  Time time = 0;
};

// An event that came through one of our active grabs and was sent again after the grab
// ended, so that it reaches the program it was meant for: its raw twin (and its grabbed
// one, if it activates a grab of its own) have been through the hooks already.
struct Replay {
  bool key = true;
  int detail = 0;
  bool press = false;
  bool raw_seen = false;
  Time time = 0;  // the server time of its raw twin, once seen
  Clock::time_point sent;
};

std::uint16_t generic_vk(std::uint16_t vk) {
  switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU: return VK_MENU;
    default: return vk;
  }
}

// The X modifier of one of the core's modifier groups (0 Ctrl, 1 Shift, 2 Alt, 3 Win).
unsigned x_mask_of_group(int group) {
  static constexpr unsigned kMasks[4] = {ControlMask, ShiftMask, Mod1Mask, Mod4Mask};
  return kMasks[group];
}

int group_of_vk(std::uint16_t vk) {
  switch (vk) {
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_CONTROL: return 0;
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_SHIFT: return 1;
    case VK_LMENU:
    case VK_RMENU:
    case VK_MENU: return 2;
    case VK_LWIN:
    case VK_RWIN: return 3;
    default: return -1;
  }
}

// The X modifiers a 12-bit core mask names, either side counting as the modifier.
unsigned x_modifiers(std::uint16_t mask) {
  unsigned out = 0;
  for (int g = 0; g < 4; ++g) {
    const std::uint16_t bits = static_cast<std::uint16_t>((1u << g) | (0x10u << (2 * g)) | (0x20u << (2 * g)));
    if (mask & bits) out |= x_mask_of_group(g);
  }
  return out;
}

int button_of_raw_bit(std::uint32_t bit) {
  switch (bit) {
    case 0x1: return 1;
    case 0x4: return 3;
    case 0x10: return 2;
    case 0x40: return 8;
    case 0x100: return 9;
    default: return 0;
  }
}

std::vector<int> buttons_of_message(std::uint32_t message) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK: return {1};
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK: return {3};
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK: return {2};
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
    case WM_XBUTTONDBLCLK: return {8, 9};
    case WM_MOUSEWHEEL: return {4, 5};
    case WM_MOUSEHWHEEL: return {6, 7};
    default: return {};  // motion cannot be held back on X11
  }
}

}  // namespace

namespace {

// An absolute coordinate (0..65535 over `size` pixels from `origin`) as the nearest root
// pixel, so the pixel a caller scaled into that space comes back; kept on the span.
int absolute_to_root(std::int32_t absolute, int origin, int size) {
  if (size <= 0) return origin;
  const std::int64_t scaled = std::int64_t{absolute} * size + 32767;
  const std::int64_t offset = scaled >= 0 ? scaled / 65535 : -((-scaled + 65534) / 65535);
  return static_cast<int>(std::clamp<std::int64_t>(origin + offset, origin, std::int64_t{origin} + size - 1));
}

}  // namespace

struct X11Input::Impl {
  LogFn log;
  Display* cap = nullptr;  // capture thread only
  Display* syn = nullptr;  // synthesis and queries, under syn_mu
  int xi_opcode = 0;
  int master_keyboard = 3;
  int master_pointer = 2;
  unsigned num_lock_mask = Mod2Mask;
  Window root = 0;

  std::mutex syn_mu;

  mutable std::mutex mu;  // hooks, table, sink, devices, ledger, wanted grabs
  std::shared_ptr<const Chain> keyboard_chain = std::make_shared<Chain>();
  std::shared_ptr<const Chain> mouse_chain = std::make_shared<Chain>();
  HookHandle next_hook = 0x4000;
  std::shared_ptr<const KeyTable> table;
  std::shared_ptr<const RawRecordSink> sink;
  std::vector<DeviceEntry> device_list;
  std::set<int> xtest_devices;
  std::deque<LedgerEntry> ledger;
  BlockedInput blocked;
  std::uint64_t wanted_generation = 0;

  std::condition_variable settled_cv;
  bool selected = false;
  std::uint64_t applied_generation = 0;

  std::array<std::atomic<std::uint8_t>, 256> key_state{};
  std::atomic<bool> running{true};
  std::atomic<bool> lost{false};
  int wake_fd = -1;
  std::thread reader;
  bool stopped = false;

  // capture thread state
  std::set<Grab> grabs;
  std::deque<Verdict> verdicts;
  std::optional<HeldGrab> held_key;
  std::optional<HeldGrab> held_button;
  // The request that ended an active grab of ours: events the grab delivered before the
  // server took that request (an earlier serial) still come after it, and go the same way.
  std::optional<unsigned long> ended_key_grab;
  std::optional<unsigned long> ended_button_grab;
  // A button press the grab took and the hooks let through, waiting to be sent again: the
  // server counts the button down until its release and drops a second press, so the press
  // is sent again after that release (taken by the grab too, or come since). A press of our
  // own waits for its release, which follows; the user's is sent once the grab's take is
  // over, after a release of our own.
  struct PendingPress {
    int button = 0;
    bool ours = false;
  };
  std::optional<PendingPress> pending_press;
  std::uint64_t last_button_extra = 0;  // of the last button through button_event
  std::deque<Replay> replays;
  Point pointer{0, 0};
  std::vector<CapturedEvent> fed;  // under mu, until the capture thread takes them
  std::uint64_t fed_given = 0;     // events fed and taken so far, under mu
  std::uint64_t fed_taken = 0;
  std::condition_variable fed_cv;

  void say(bool error, const std::string& text) const {
    if (log) log(error, text);
  }

  // ------------------------------------------------------------------ set-up

  void load_devices(Display* d) {
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n);
    std::vector<DeviceEntry> list;
    std::set<int> xtest;
    for (int i = 0; i < n; ++i) {
      const XIDeviceInfo& dev = info[i];
      if (dev.use == XIMasterKeyboard && std::strcmp(dev.name, "Virtual core keyboard") == 0)
        master_keyboard = dev.deviceid;
      if (dev.use == XIMasterPointer && std::strcmp(dev.name, "Virtual core pointer") == 0)
        master_pointer = dev.deviceid;
      if (dev.use != XISlaveKeyboard && dev.use != XISlavePointer) continue;
      list.push_back({dev.deviceid, dev.use == XISlaveKeyboard, dev.name});
      if (std::strstr(dev.name, "XTEST") != nullptr) xtest.insert(dev.deviceid);
    }
    if (info) XIFreeDeviceInfo(info);
    std::lock_guard lk(mu);
    device_list = std::move(list);
    xtest_devices = std::move(xtest);
  }

  void load_table(Display* d) {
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

  void load_key_state(Display* d) {
    char keys[32] = {};
    XQueryKeymap(d, keys);
    auto t = table;
    for (int code = 8; code < 256; ++code) {
      if ((keys[code / 8] >> (code % 8)) & 1) set_down(t->at(static_cast<std::uint8_t>(code)).vk, true);
    }
    unsigned indicators = 0;
    XkbGetIndicatorState(d, XkbUseCoreKbd, &indicators);
    if (indicators & 0x1) key_state[VK_CAPITAL].fetch_or(0x01);
    if (indicators & 0x2) key_state[VK_NUMLOCK].fetch_or(0x01);
  }

  bool select_capture() {
    unsigned char raw_mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(raw_mask, XI_RawKeyPress);
    XISetMask(raw_mask, XI_RawKeyRelease);
    XISetMask(raw_mask, XI_RawButtonPress);
    XISetMask(raw_mask, XI_RawButtonRelease);
    XISetMask(raw_mask, XI_RawMotion);
    unsigned char root_mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(root_mask, XI_HierarchyChanged);
    XIEventMask masks[2] = {{XIAllMasterDevices, sizeof raw_mask, raw_mask},
                            {XIAllDevices, sizeof root_mask, root_mask}};
    XISelectEvents(cap, root, masks, 2);
    XkbSelectEvents(cap, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                    XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    XSync(cap, False);
    return true;
  }

  // ------------------------------------------------------------------ key state

  void set_down(std::uint16_t vk, bool down) {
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

  bool down(std::uint16_t vk) const { return (key_state[vk].load() & 0x80) != 0; }

  // ------------------------------------------------------------------ the ledger

  // The extra information of the event, when it is one of ours.
  std::uint64_t own_extra(int source, LedgerEntry::Kind kind, std::uint32_t detail, bool press) {
    std::lock_guard lk(mu);
    if (!xtest_devices.count(source)) return 0;
    const auto now = Clock::now();
    while (!ledger.empty() && now - ledger.front().sent > kLedgerLife) ledger.pop_front();
    for (auto it = ledger.begin(); it != ledger.end(); ++it) {
      if (it->kind == kind && it->detail == detail && it->press == press) {
        const std::uint64_t extra = it->extra_info;
        ledger.erase(it);
        return extra;
      }
    }
    return 0;
  }

  // ------------------------------------------------------------------ the hooks

  // Runs the chain from `chain[index]`; 0 passes.
  template <class Data>
  LResult run_chain(const std::shared_ptr<const Chain>& chain, std::size_t index, WParam message, const Data& data) {
    for (std::size_t i = index; i < chain->size(); ++i) {
      const std::shared_ptr<Hook> hook = (*chain)[i];
      LResult result = 0;
      bool ran = false;
      const std::function<void()> call = [&] {
        t_chain = &chain;
        t_index = i;
        if constexpr (std::is_same_v<Data, KeyboardHookData>)
          result = hook->key_proc(HC_ACTION, message, data);
        else
          result = hook->mouse_proc(HC_ACTION, message, data);
        t_chain = nullptr;
        ran = true;
      };
      if (!sim::threads().run_on_thread(hook->owner, call, kHookTimeout) || !ran) {
        drop_if_ended(hook);
        continue;  // passed over, as the platform does with hooks that do not answer
      }
      return result;  // the procedure called the rest of the chain itself, or swallowed
    }
    return 0;
  }

  void drop_if_ended(const std::shared_ptr<Hook>& hook) {
    if (sim::threads().is_alive(hook->owner)) return;
    std::lock_guard lk(mu);
    auto drop = [&](std::shared_ptr<const Chain>& c) {
      auto next = std::make_shared<Chain>(*c);
      std::erase(*next, hook);
      c = std::move(next);
    };
    drop(hook->keyboard ? keyboard_chain : mouse_chain);
  }

  static thread_local const std::shared_ptr<const Chain>* t_chain;
  static thread_local std::size_t t_index;

  // ------------------------------------------------------------------ events

  void deliver(const RawRecord& r) {
    std::shared_ptr<const RawRecordSink> s;
    {
      std::lock_guard lk(mu);
      s = sink;
    }
    if (s && *s) (*s)(r);
  }

  // The verdict given to this event's twin, taken so that it pairs only once.
  std::optional<bool> take_twin(bool key, int detail, bool press, Time time, bool twin_from_grab) {
    for (auto it = verdicts.begin(); it != verdicts.end(); ++it) {
      if (it->key == key && it->detail == detail && it->press == press && it->time == time &&
          it->from_grab == twin_from_grab) {
        const bool swallowed = it->swallowed;
        verdicts.erase(it);
        return swallowed;
      }
    }
    return std::nullopt;
  }

  void remember(bool key, int detail, bool press, Time time, bool swallowed, bool from_grab) {
    verdicts.push_back({key, detail, press, time, swallowed, from_grab});
    while (verdicts.size() > 64) verdicts.pop_front();
  }

  // Whether a grab of ours may deliver this key or button, so that its raw twin must be kept.
  bool grabbed_detail(bool key, int detail) const {
    for (const Grab& g : grabs)
      if (g.key == key && g.detail == detail) return true;
    return false;
  }

  // Whether the raw event is the twin of one we sent again after ending a grab.
  bool take_replayed_raw(bool key, int detail, bool press, Time time) {
    const auto now = Clock::now();
    while (!replays.empty() && now - replays.front().sent > kLedgerLife) replays.pop_front();
    for (auto it = replays.begin(); it != replays.end(); ++it) {
      if (it->raw_seen || it->key != key || it->detail != detail || it->press != press) continue;
      if (press && grabbed_detail(key, detail)) {
        it->raw_seen = true;  // its press may activate a grab of ours too
        it->time = time;
      } else {
        replays.erase(it);
      }
      return true;
    }
    return false;
  }

  // Whether the grabbed press is one we sent again (its raw twin already seen).
  bool take_replayed_grab(bool key, int detail, Time time) {
    for (auto it = replays.begin(); it != replays.end(); ++it) {
      if (it->raw_seen && it->key == key && it->detail == detail && it->press && it->time == time) {
        replays.erase(it);
        return true;
      }
    }
    return false;
  }

  // One key transition through the hooks and the raw-input stage; true when swallowed.
  bool key_event(int keycode, bool press, Time time, int source) {
    std::shared_ptr<const KeyTable> t;
    std::shared_ptr<const Chain> chain;
    {
      std::lock_guard lk(mu);
      t = table;
      chain = keyboard_chain;
    }
    const KeyInfo& k = t->at(static_cast<std::uint8_t>(keycode));
    if (k.vk == 0) return false;
    const std::uint64_t extra = own_extra(source, LedgerEntry::Key, static_cast<std::uint32_t>(keycode), press);
    const bool alt = down(VK_LMENU) || down(VK_RMENU) || (press && generic_vk(k.vk) == VK_MENU);
    const bool ctrl = down(VK_LCONTROL) || down(VK_RCONTROL);
    const bool sys = (alt && !ctrl) || k.vk == VK_F10;
    KeyboardHookData d;
    d.vk_code = k.vk;
    d.scan_code = k.scan;
    d.flags = (k.extended ? LLKHF_EXTENDED : 0) | (press ? 0 : LLKHF_UP) | (alt ? LLKHF_ALTDOWN : 0) |
              (extra != 0 ? LLKHF_INJECTED : 0);
    d.time = static_cast<std::uint32_t>(time);
    d.extra_info = extra;
    const WParam message = press ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    const bool swallowed = !chain->empty() && run_chain(chain, 0, message, d) != 0;
    if (swallowed) return true;
    set_down(k.vk, press);
    RawRecord r;
    r.is_key = true;
    r.device = source;
    r.make_code = k.scan;
    r.key_flags = static_cast<std::uint16_t>((press ? 0 : RI_KEY_BREAK) | (k.extended ? RI_KEY_E0 : 0));
    r.vkey = generic_vk(k.vk);
    r.message = static_cast<std::uint32_t>(message);
    r.extra_information = static_cast<std::uint32_t>(extra);
    deliver(r);
    return false;
  }

  bool button_event(int button, bool press, Time time, int source) {
    std::shared_ptr<const Chain> chain;
    {
      std::lock_guard lk(mu);
      chain = mouse_chain;
    }
    const std::uint64_t extra = own_extra(source, LedgerEntry::Button, static_cast<std::uint32_t>(button), press);
    last_button_extra = extra;
    MouseHookData d;
    d.pt = pointer;
    d.time = static_cast<std::uint32_t>(time);
    d.extra_info = extra;
    d.flags = extra != 0 ? LLMHF_INJECTED : 0;
    WParam message = 0;
    std::uint16_t flags = 0;
    std::uint16_t data = 0;
    std::uint16_t vk = 0;
    switch (button) {
      case 1:
        message = press ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        flags = press ? 0x1 : 0x2;
        vk = VK_LBUTTON;
        break;
      case 2:
        message = press ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        flags = press ? 0x10 : 0x20;
        vk = VK_MBUTTON;
        break;
      case 3:
        message = press ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        flags = press ? 0x4 : 0x8;
        vk = VK_RBUTTON;
        break;
      case 8:
      case 9: {
        const bool first = button == 8;
        message = press ? WM_XBUTTONDOWN : WM_XBUTTONUP;
        d.mouse_data = static_cast<std::uint32_t>(first ? XBUTTON1 : XBUTTON2) << 16;
        flags = static_cast<std::uint16_t>(first ? (press ? 0x40 : 0x80) : (press ? 0x100 : 0x200));
        vk = first ? VK_XBUTTON1 : VK_XBUTTON2;
        break;
      }
      case 4:
      case 5:
      case 6:
      case 7: {
        if (!press) return false;  // a wheel step is one press and its release
        const bool vertical = button <= 5;
        const std::int16_t delta = (button == 4 || button == 7) ? WHEEL_DELTA : -WHEEL_DELTA;
        message = vertical ? WM_MOUSEWHEEL : WM_MOUSEHWHEEL;
        d.mouse_data = static_cast<std::uint32_t>(static_cast<std::uint16_t>(delta)) << 16;
        flags = vertical ? 0x400 : 0x800;
        data = static_cast<std::uint16_t>(delta);
        break;
      }
      default: return false;
    }
    const bool swallowed = !chain->empty() && run_chain(chain, 0, message, d) != 0;
    if (vk != 0 && !swallowed) set_down(vk, press);
    RawRecord r;
    r.is_key = false;
    r.device = source;
    r.button_flags = flags;
    r.button_data = data;
    r.extra_information = static_cast<std::uint32_t>(extra);
    // A swallowed button still reaches raw input, as on the original.
    deliver(r);
    return swallowed;
  }

  void motion_event(Time time, int source) {
    Window r, c;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned m = 0;
    if (!XQueryPointer(cap, root, &r, &c, &rx, &ry, &wx, &wy, &m)) return;
    const Point next{rx, ry};
    const Point delta{next.x - pointer.x, next.y - pointer.y};
    pointer = next;
    std::shared_ptr<const Chain> chain;
    {
      std::lock_guard lk(mu);
      chain = mouse_chain;
    }
    const std::uint64_t extra = own_extra(source, LedgerEntry::Motion, 0, true);
    // The server sends raw motion with no movement around some button events: nothing moved.
    if (delta.x == 0 && delta.y == 0) return;
    MouseHookData d;
    d.pt = next;
    d.time = static_cast<std::uint32_t>(time);
    d.extra_info = extra;
    d.flags = extra != 0 ? LLMHF_INJECTED : 0;
    if (!chain->empty()) (void)run_chain(chain, 0, WM_MOUSEMOVE, d);
    RawRecord rec;
    rec.is_key = false;
    rec.device = source;
    rec.last_x = delta.x;
    rec.last_y = delta.y;
    rec.extra_information = static_cast<std::uint32_t>(extra);
    deliver(rec);
  }

  bool from_xtest(int source) {
    std::lock_guard lk(mu);
    return xtest_devices.count(source) != 0;
  }

  // One transition through the hooks (and the raw-input stage when it passes); true when swallowed.
  bool decide(bool key, int detail, bool press, Time time, int source) {
    return key ? key_event(detail, press, time, source) : button_event(detail, press, time, source);
  }

  void raw(XIRawEvent* e) {
    bool key = true;
    switch (e->evtype) {
      case XI_RawKeyPress:
      case XI_RawKeyRelease: break;
      case XI_RawButtonPress:
      case XI_RawButtonRelease: key = false; break;
      case XI_RawMotion: motion_event(e->time, e->sourceid); return;
      default: return;
    }
    const bool press = e->evtype == XI_RawKeyPress || e->evtype == XI_RawButtonPress;
    // The server holds back the raw events of a device we hold grabbed: one coming means
    // no grab of ours is active on it any more.
    (key ? held_key : held_button).reset();
    if (from_xtest(e->sourceid) && take_replayed_raw(key, e->detail, press, e->time)) return;
    if (!key && !press && pending_press && pending_press->button == e->detail) {
      // The release of a press the grab took came straight to the program: the press follows,
      // and its release again.
      pending_press.reset();
      send_again(false, e->detail, true);
      send_again(false, e->detail, false);
      XFlush(cap);
    }
    if (take_twin(key, e->detail, press, e->time, true)) return;  // decided on its grabbed twin
    const bool swallowed = decide(key, e->detail, press, e->time, e->sourceid);
    if (grabbed_detail(key, e->detail)) remember(key, e->detail, press, e->time, swallowed, false);
  }

  // An event one of our grabs delivered. A press that activated a passive grab holds the
  // device until we answer; while the grab stays active (after a swallowed press, until
  // its release) it takes every event of the device, our own synthesised input included.
  void grabbed(XIDeviceEvent* e) {
    const bool key = e->evtype == XI_KeyPress || e->evtype == XI_KeyRelease;
    const bool press = e->evtype == XI_KeyPress || e->evtype == XI_ButtonPress;
    const int device = key ? master_keyboard : master_pointer;
    std::optional<HeldGrab>& held = key ? held_key : held_button;
    std::optional<unsigned long>& ended = key ? ended_key_grab : ended_button_grab;
    if (ended && e->serial >= *ended) ended.reset();
    if (!key && !ended) send_pending_press();  // the grab's take is over
    const bool stray = ended.has_value();      // taken by the grab we ended, before it ended
    if (!stray && !held && press) {
      bool swallowed = false;
      if (take_replayed_grab(key, e->detail, e->time)) {
        swallowed = false;  // one we sent again: the hooks have had it
      } else if (const auto twin = take_twin(key, e->detail, true, e->time, false)) {
        swallowed = *twin;
      } else {
        // The raw twin has not come yet: decide now, and let it pass unseen.
        swallowed = decide(key, e->detail, true, e->time, e->sourceid);
        remember(key, e->detail, true, e->time, swallowed, true);
      }
      XIAllowEvents(cap, device, swallowed ? XIAsyncDevice : XIReplayDevice, e->time);
      XFlush(cap);
      if (swallowed) held = HeldGrab{e->detail, e->time};
      return;
    }
    if (!stray && !press && (!held || held->detail == e->detail)) {
      // The release of a swallowed press: the grab ends with it and the program never sees it.
      // Its raw twin is held back, so the hooks hear of it only here.
      held.reset();
      if (!take_twin(key, e->detail, false, e->time, false)) {
        const bool swallowed = decide(key, e->detail, false, e->time, e->sourceid);
        remember(key, e->detail, false, e->time, swallowed, true);
      }
      return;
    }
    // Another key or button while the grab is active (a repeat of the held one too): it is
    // ours alone. Through the hooks; then, unless swallowed, the grab ends and the event is
    // sent again for the program in front. A press that activated a passive grab of ours
    // after the one we ended had let go, before the server took our ending, came raw too and
    // was decided there: it goes as decided, never through the hooks twice.
    const std::optional<bool> twin = press ? take_twin(key, e->detail, true, e->time, false) : std::nullopt;
    if (twin ? *twin : decide(key, e->detail, press, e->time, e->sourceid)) {
      // Should the grab we count as held have ended unseen, this press activated a new one
      // that waits for our word: never leave the device frozen.
      if (press && !stray) XIAllowEvents(cap, device, XIAsyncDevice, e->time);
      XFlush(cap);
      return;
    }
    if (!stray) {
      ended = NextRequest(cap);
      XIUngrabDevice(cap, device, CurrentTime);
      held.reset();
    }
    if (key) {
      send_again(true, e->detail, press);  // a second press of a key is a repeat: it passes
    } else if (press) {
      send_pending_press(true);
      pending_press = PendingPress{e->detail, last_button_extra != 0};
      XSync(cap, False);  // whatever the grab took before it ended is in our queue now
    } else if (pending_press && pending_press->button == e->detail) {
      pending_press.reset();
      send_again(false, e->detail, true);
      send_again(false, e->detail, false);
    } else {
      send_pending_press();
      send_again(false, e->detail, false);
    }
    XFlush(cap);
  }

  void send_again(bool key, int detail, bool press) {
    replays.push_back({key, detail, press, false, 0, Clock::now()});
    if (key)
      XTestFakeKeyEvent(cap, static_cast<unsigned>(detail), press, CurrentTime);
    else
      XTestFakeButtonEvent(cap, static_cast<unsigned>(detail), press, CurrentTime);
  }

  // The user's pressed button whose release did not come with what the grab took: it is
  // down still, and comes up first so that the press is one (its program sees a lone
  // release). `any`: ours too, when another press must not wait behind it.
  void send_pending_press(bool any = false) {
    if (!pending_press || (pending_press->ours && !any)) return;
    const int button = pending_press->button;
    pending_press.reset();
    send_again(false, button, false);
    send_again(false, button, true);
    XFlush(cap);
  }

  // ------------------------------------------------------------------ grabs

  std::set<Grab> wanted_grabs() {
    BlockedInput b;
    std::shared_ptr<const KeyTable> t;
    unsigned num = 0;
    {
      std::lock_guard lk(mu);
      b = blocked;
      t = table;
      num = num_lock_mask;
    }
    (void)num;
    std::set<Grab> out;
    auto keycode = [&](std::uint16_t vk, std::uint32_t scan) -> int {
      int code = vk != 0 ? t->keycode_of_vk(vk) : 0;
      if (code == 0 && scan != 0)
        code = t->keycode_of_scan(static_cast<std::uint16_t>(scan & 0xFF), (scan & 0xFF00) != 0);
      return code;
    };
    for (const auto& k : b.keys)
      if (int code = keycode(k.vk, k.scan)) out.insert({true, code, XIAnyModifier});
    for (const auto& h : b.hotkeys) {
      const int code = keycode(h.vk, 0);
      if (code == 0) continue;
      unsigned mods = x_modifiers(h.modifiers);
      if (const int g = group_of_vk(h.vk); g >= 0) mods &= ~x_mask_of_group(g);  // held as the key itself
      out.insert({true, code, mods});
    }
    for (const auto m : b.mouse_messages)
      for (int button : buttons_of_message(m)) out.insert({false, button, XIAnyModifier});
    for (const auto& btn : b.buttons)
      if (int button = button_of_raw_bit(btn.raw_bit))
        out.insert({false, button, btn.any_modifiers ? XIAnyModifier : x_modifiers(btn.modifiers)});
    return out;
  }

  void apply_grab(const Grab& g, bool on) {
    std::vector<XIGrabModifiers> mods;
    if (g.modifiers == XIAnyModifier) {
      mods.push_back({static_cast<int>(XIAnyModifier), 0});
    } else {
      // With Caps Lock and Num Lock on or off alike.
      for (unsigned locks : {0u, static_cast<unsigned>(LockMask), num_lock_mask, LockMask | num_lock_mask})
        mods.push_back({static_cast<int>(g.modifiers | locks), 0});
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask{g.key ? master_keyboard : master_pointer, sizeof bits, bits};
    if (g.key) {
      XISetMask(bits, XI_KeyPress);
      XISetMask(bits, XI_KeyRelease);
    } else {
      XISetMask(bits, XI_ButtonPress);
      XISetMask(bits, XI_ButtonRelease);
    }
    const int n = static_cast<int>(mods.size());
    if (g.key) {
      if (on) {
        const int failed = XIGrabKeycode(cap, master_keyboard, g.detail, root, XIGrabModeSync, XIGrabModeAsync, False,
                                         &mask, n, mods.data());
        if (failed > 0) say(false, fmt::format("key code {} is grabbed by another program", g.detail));
      } else {
        XIUngrabKeycode(cap, master_keyboard, g.detail, root, n, mods.data());
      }
    } else {
      if (on) {
        const int failed = XIGrabButton(cap, master_pointer, g.detail, root, None, XIGrabModeSync, XIGrabModeAsync,
                                        False, &mask, n, mods.data());
        if (failed > 0) say(false, fmt::format("button {} is grabbed by another program", g.detail));
      } else {
        XIUngrabButton(cap, master_pointer, g.detail, root, n, mods.data());
      }
    }
  }

  void sync_grabs() {
    std::uint64_t generation = 0;
    {
      std::lock_guard lk(mu);
      generation = wanted_generation;
    }
    const std::set<Grab> want = wanted_grabs();
    for (const Grab& g : grabs)
      if (!want.count(g)) apply_grab(g, false);
    for (const Grab& g : want)
      if (!grabs.count(g)) apply_grab(g, true);
    grabs = want;
    XSync(cap, False);
    std::lock_guard lk(mu);
    applied_generation = generation;
    settled_cv.notify_all();
  }

  void release_grabs() {
    for (const Grab& g : grabs) apply_grab(g, false);
    grabs.clear();
    XSync(cap, False);
  }

  // ------------------------------------------------------------------ the loop

  void run() {
    pthread_setname_np(pthread_self(), "x11-input");
    load_devices(cap);
    load_table(cap);
    load_key_state(cap);
    {
      Window r, c;
      int wx = 0, wy = 0;
      unsigned m = 0;
      XQueryPointer(cap, root, &r, &c, &pointer.x, &pointer.y, &wx, &wy, &m);
    }
    select_capture();
    sync_grabs();
    {
      std::lock_guard lk(mu);
      selected = true;
      settled_cv.notify_all();
    }
    int xkb_event = 0;
    XkbQueryExtension(cap, nullptr, &xkb_event, nullptr, nullptr, nullptr);
    const int fd = ConnectionNumber(cap);
    while (running.load()) {
      while (running.load() && !lost.load() && XPending(cap) > 0) {
        XEvent ev;
        XNextEvent(cap, &ev);
        if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode && XGetEventData(cap, &ev.xcookie)) {
          switch (ev.xcookie.evtype) {
            case XI_RawKeyPress:
            case XI_RawKeyRelease:
            case XI_RawButtonPress:
            case XI_RawButtonRelease:
            case XI_RawMotion: raw(static_cast<XIRawEvent*>(ev.xcookie.data)); break;
            case XI_KeyPress:
            case XI_KeyRelease:
            case XI_ButtonPress:
            case XI_ButtonRelease: grabbed(static_cast<XIDeviceEvent*>(ev.xcookie.data)); break;
            case XI_HierarchyChanged: load_devices(cap); break;
            default: break;
          }
          XFreeEventData(cap, &ev.xcookie);
        } else if (ev.type == xkb_event || ev.type == MappingNotify) {
          if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
          load_table(cap);
          sync_grabs();  // key codes of the blocked keys may have moved
        }
      }
      send_pending_press();
      if (lost.load()) break;
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        std::uint64_t n = 0;
        (void)!read(wake_fd, &n, sizeof n);
        if (running.load()) sync_grabs();
        take_fed();
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) {
        // Let Xlib notice and report the loss through its handler.
        XNoOp(cap);
        XFlush(cap);
      }
    }
    if (lost.load()) {
      say(true, "the X connection of the input capture was lost; keyboard and mouse capture ends");
      std::lock_guard lk(mu);
      selected = true;
      applied_generation = wanted_generation;
      settled_cv.notify_all();
      return;
    }
    release_grabs();
  }

  void take_fed() {
    std::vector<CapturedEvent> events;
    {
      std::lock_guard lk(mu);
      events.swap(fed);
    }
    if (events.empty()) return;
    for (const CapturedEvent& c : events) {
      if (c.raw) {
        XIRawEvent e{};
        e.evtype =
            c.key ? (c.press ? XI_RawKeyPress : XI_RawKeyRelease) : (c.press ? XI_RawButtonPress : XI_RawButtonRelease);
        e.detail = c.detail;
        e.time = c.time;
        e.sourceid = c.source;
        raw(&e);
      } else {
        XIDeviceEvent e{};
        e.evtype = c.key ? (c.press ? XI_KeyPress : XI_KeyRelease) : (c.press ? XI_ButtonPress : XI_ButtonRelease);
        e.detail = c.detail;
        e.time = c.time;
        e.serial = c.serial;
        e.sourceid = c.source;
        grabbed(&e);
      }
    }
    XFlush(cap);
    std::lock_guard lk(mu);
    fed_taken += events.size();
    fed_cv.notify_all();
  }

  void wake() {
    const std::uint64_t one = 1;
    (void)!write(wake_fd, &one, sizeof one);
  }
};

thread_local const std::shared_ptr<const Chain>* X11Input::Impl::t_chain = nullptr;
thread_local std::size_t X11Input::Impl::t_index = 0;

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
  int xt_event = 0, xt_error = 0, xt_major = 0, xt_minor = 0;
  if (!XTestQueryExtension(cap, &xt_event, &xt_error, &xt_major, &xt_minor)) {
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
  d.running.store(false);
  d.wake();
  if (d.reader.joinable()) d.reader.join();
}

bool X11Input::feed(std::vector<CapturedEvent> events, std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  std::unique_lock lk(d.mu);
  d.fed.insert(d.fed.end(), events.begin(), events.end());
  const std::uint64_t after = d.fed_given += events.size();
  d.wake();
  return d.fed_cv.wait_for(lk, timeout, [&] { return d.fed_taken >= after || d.lost.load(); }) && d.fed_taken >= after;
}

bool X11Input::capturing() const { return !impl_->lost.load() && impl_->running.load(); }

HookHandle X11Input::set_keyboard_hook(KeyboardHookProc proc) {
  Impl& d = *impl_;
  auto hook = std::make_shared<Hook>();
  hook->keyboard = true;
  hook->owner = threads().current_thread_id();
  hook->key_proc = std::move(proc);
  std::lock_guard lk(d.mu);
  hook->handle = d.next_hook++;
  auto next = std::make_shared<Chain>();
  next->push_back(hook);
  next->insert(next->end(), d.keyboard_chain->begin(), d.keyboard_chain->end());
  d.keyboard_chain = std::move(next);
  return hook->handle;
}

HookHandle X11Input::set_mouse_hook(MouseHookProc proc) {
  Impl& d = *impl_;
  auto hook = std::make_shared<Hook>();
  hook->keyboard = false;
  hook->owner = threads().current_thread_id();
  hook->mouse_proc = std::move(proc);
  std::lock_guard lk(d.mu);
  hook->handle = d.next_hook++;
  auto next = std::make_shared<Chain>();
  next->push_back(hook);
  next->insert(next->end(), d.mouse_chain->begin(), d.mouse_chain->end());
  d.mouse_chain = std::move(next);
  return hook->handle;
}

bool X11Input::unhook(HookHandle handle) {
  Impl& d = *impl_;
  std::lock_guard lk(d.mu);
  for (auto* chain : {&d.keyboard_chain, &d.mouse_chain}) {
    auto next = std::make_shared<Chain>(**chain);
    const auto before = next->size();
    std::erase_if(*next, [&](const auto& h) { return h->handle == handle; });
    if (next->size() != before) {
      *chain = std::move(next);
      return true;
    }
  }
  set_last_error(error_code::kInvalidHookHandle);
  return false;
}

LResult X11Input::call_next_hook(HookHandle, int code, WParam message, const KeyboardHookData& data) {
  if (code < 0 || Impl::t_chain == nullptr) return 0;
  const auto* chain = Impl::t_chain;
  const std::size_t index = Impl::t_index;
  const LResult r = impl_->run_chain(*chain, index + 1, message, data);
  Impl::t_chain = chain;
  Impl::t_index = index;
  return r;
}

LResult X11Input::call_next_hook(HookHandle, int code, WParam message, const MouseHookData& data) {
  if (code < 0 || Impl::t_chain == nullptr) return 0;
  const auto* chain = Impl::t_chain;
  const std::size_t index = Impl::t_index;
  const LResult r = impl_->run_chain(*chain, index + 1, message, data);
  Impl::t_chain = chain;
  Impl::t_index = index;
  return r;
}

std::uint32_t X11Input::send_input(std::span<const InputRecord> inputs) {
  Impl& d = *impl_;
  if (d.lost.load()) {
    set_last_error(error_code::kAccessDenied);
    return 0;
  }
  std::shared_ptr<const KeyTable> t = key_table();
  std::lock_guard syn_lock(d.syn_mu);
  std::vector<LedgerEntry> sent;
  sent.reserve(inputs.size() * 2);
  auto note = [&](LedgerEntry::Kind kind, std::uint32_t detail, bool press, std::uint64_t extra) {
    sent.push_back({kind, detail, press, extra, Clock::now()});
  };
  // The entries are written before the events go out, so none can come back unexplained.
  struct Fake {
    enum Kind { Key, Button, Move, RelMove } kind;
    int a = 0, b = 0;
    bool press = false;
  };
  std::vector<Fake> fakes;
  std::optional<MonitorLayout> monitors;  // read once a batch, at its first absolute move
  for (const InputRecord& rec : inputs) {
    const std::uint64_t extra = rec.extra_info();
    if (rec.type == INPUT_KEYBOARD) {
      const KeyboardInput& k = rec.ki;
      const bool press = (k.flags & KEYEVENTF_KEYUP) == 0;
      int code = 0;
      bool shift = false;
      if (k.flags & KEYEVENTF_UNICODE) {
        for (int c = 8; c < 256 && code == 0; ++c) {
          const KeyInfo& info = t->at(static_cast<std::uint8_t>(c));
          if (info.vk == 0) continue;
          if (char_of_keysym(info.plain) == k.scan)
            code = c;
          else if (char_of_keysym(info.shifted) == k.scan)
            code = c, shift = true;
        }
      } else if (k.flags & KEYEVENTF_SCANCODE) {
        code = t->keycode_of_scan(k.scan, (k.flags & KEYEVENTF_EXTENDEDKEY) != 0);
      } else {
        code = t->keycode_of_vk(k.vk);
      }
      if (code == 0) continue;  // no key of this layout: nothing to press
      const int shift_code = t->keycode_of_vk(VK_LSHIFT);
      if (shift && press && !d.down(VK_LSHIFT) && !d.down(VK_RSHIFT) && shift_code != 0) {
        note(LedgerEntry::Key, static_cast<std::uint32_t>(shift_code), true, extra);
        fakes.push_back({Fake::Key, shift_code, 0, true});
      }
      note(LedgerEntry::Key, static_cast<std::uint32_t>(code), press, extra);
      fakes.push_back({Fake::Key, code, 0, press});
      if (shift && press && !d.down(VK_LSHIFT) && !d.down(VK_RSHIFT) && shift_code != 0) {
        note(LedgerEntry::Key, static_cast<std::uint32_t>(shift_code), false, extra);
        fakes.push_back({Fake::Key, shift_code, 0, false});
      }
    } else if (rec.type == INPUT_MOUSE) {
      const MouseInput& m = rec.mi;
      if (m.flags & MOUSEEVENTF_MOVE) {
        note(LedgerEntry::Motion, 0, true, extra);
        if (m.flags & MOUSEEVENTF_ABSOLUTE) {
          if (!monitors) monitors = monitor_layout(d.syn, d.root);
          // 0..65535 spans the whole virtual screen, or else the primary monitor.
          const bool whole = (m.flags & MOUSEEVENTF_VIRTUALDESK) != 0;
          const int x = absolute_to_root(m.dx, whole ? monitors->left : monitors->primary_x,
                                         whole ? monitors->width : monitors->primary_width);
          const int y = absolute_to_root(m.dy, whole ? monitors->top : monitors->primary_y,
                                         whole ? monitors->height : monitors->primary_height);
          fakes.push_back({Fake::Move, x, y, false});
        } else {
          fakes.push_back({Fake::RelMove, m.dx, m.dy, false});
        }
      }
      auto button = [&](std::uint32_t flag, int b, bool press) {
        if ((m.flags & flag) == 0) return;
        note(LedgerEntry::Button, static_cast<std::uint32_t>(b), press, extra);
        fakes.push_back({Fake::Button, b, 0, press});
      };
      button(MOUSEEVENTF_LEFTDOWN, 1, true);
      button(MOUSEEVENTF_LEFTUP, 1, false);
      button(MOUSEEVENTF_RIGHTDOWN, 3, true);
      button(MOUSEEVENTF_RIGHTUP, 3, false);
      button(MOUSEEVENTF_MIDDLEDOWN, 2, true);
      button(MOUSEEVENTF_MIDDLEUP, 2, false);
      const int xb = (m.mouse_data & XBUTTON2) ? 9 : 8;
      button(MOUSEEVENTF_XDOWN, xb, true);
      button(MOUSEEVENTF_XUP, xb, false);
      for (const auto& [flag, up, downb] :
           {std::tuple{MOUSEEVENTF_WHEEL, 4, 5}, std::tuple{MOUSEEVENTF_HWHEEL, 7, 6}}) {
        if ((m.flags & flag) == 0) continue;
        const auto delta = static_cast<std::int32_t>(static_cast<std::int16_t>(m.mouse_data & 0xFFFF));
        const int steps = std::max(1, std::abs(delta) / WHEEL_DELTA);
        const int b = delta >= 0 ? up : downb;
        if (delta == 0) continue;
        for (int i = 0; i < steps; ++i) {
          note(LedgerEntry::Button, static_cast<std::uint32_t>(b), true, extra);
          note(LedgerEntry::Button, static_cast<std::uint32_t>(b), false, extra);
          fakes.push_back({Fake::Button, b, 0, true});
          fakes.push_back({Fake::Button, b, 0, false});
        }
      }
    }
  }
  {
    std::lock_guard lk(d.mu);
    d.ledger.insert(d.ledger.end(), sent.begin(), sent.end());
  }
  for (const Fake& f : fakes) {
    switch (f.kind) {
      case Fake::Key: XTestFakeKeyEvent(d.syn, static_cast<unsigned>(f.a), f.press, CurrentTime); break;
      case Fake::Button: XTestFakeButtonEvent(d.syn, static_cast<unsigned>(f.a), f.press, CurrentTime); break;
      case Fake::Move: XTestFakeMotionEvent(d.syn, -1, f.a, f.b, CurrentTime); break;
      case Fake::RelMove: XTestFakeRelativeMotionEvent(d.syn, f.a, f.b, CurrentTime); break;
    }
  }
  XFlush(d.syn);
  return static_cast<std::uint32_t>(inputs.size());
}

std::int16_t X11Input::get_async_key_state(int vk) {
  if (vk < 0 || vk > 255) return 0;
  return (impl_->key_state[static_cast<std::size_t>(vk)].load() & 0x80) ? static_cast<std::int16_t>(0x8000) : 0;
}

bool X11Input::get_keyboard_state(std::span<std::uint8_t, 256> state) {
  for (std::size_t i = 0; i < 256; ++i) state[i] = impl_->key_state[i].load();
  return true;
}

bool X11Input::get_cursor_pos(Point& out) {
  Impl& d = *impl_;
  if (d.lost.load()) return false;
  std::lock_guard lk(d.syn_mu);
  Window r, c;
  int wx = 0, wy = 0;
  unsigned m = 0;
  Point at;
  if (XQueryPointer(d.syn, d.root, &r, &c, &at.x, &at.y, &wx, &wy, &m) == 0) return false;
  // Screen coordinates have the primary monitor's top-left corner at (0, 0).
  const MonitorLayout monitors = monitor_layout(d.syn, d.root);
  out = {at.x - monitors.primary_x, at.y - monitors.primary_y};
  return true;
}

void X11Input::set_blocked_input(const BlockedInput& blocks) {
  Impl& d = *impl_;
  {
    std::lock_guard lk(d.mu);
    if (d.blocked == blocks) return;
    d.blocked = blocks;
    ++d.wanted_generation;
  }
  d.wake();
}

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
