// The capture thread "x11-input": raw events of every device through the hooks to the
// raw-input stage, and the events tests feed it.
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>

#include "platform/key_trace.h"
#include "platform/keys.h"
#include "platform/thread_priority.h"

#include "platform/x11/input_impl.h"

// After Xlib (input_impl.h).
#include <X11/XKBlib.h>

namespace vornic::platform::x11 {

using namespace input_detail;

namespace {

constexpr std::uint16_t RI_KEY_BREAK = 0x01;
constexpr std::uint16_t RI_KEY_E0 = 0x02;

}  // namespace

// XInput 2 delivers raw events on root windows only, and hierarchy changes can be selected only
// for XIAllDevices, so the root gets two masks for two device sets.
bool X11Input::Impl::select_capture() {
  unsigned char raw_mask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(raw_mask, XI_RawKeyPress);
  XISetMask(raw_mask, XI_RawKeyRelease);
  XISetMask(raw_mask, XI_RawButtonPress);
  XISetMask(raw_mask, XI_RawButtonRelease);
  XISetMask(raw_mask, XI_RawMotion);
  unsigned char root_mask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(root_mask, XI_HierarchyChanged);
  XIEventMask masks[2] = {{XIAllMasterDevices, sizeof raw_mask, raw_mask}, {XIAllDevices, sizeof root_mask, root_mask}};
  XISelectEvents(cap, root, masks, 2);
  XkbSelectEvents(cap, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                  XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
  XkbSelectEventDetails(cap, XkbUseCoreKbd, XkbStateNotify, XkbModifierLockMask, XkbModifierLockMask);
  // Read after the notifications are selected: a lock change from here on comes as an event, and
  // lock_state() compares it with this starting value.
  XkbStateRec state{};
  if (XkbGetState(cap, XkbUseCoreKbd, &state) == Success) locked_mods = state.locked_mods;
  XSync(cap, False);
  return true;
}

// Loads devices, key table, key state and pointer position before it selects events, since the
// handlers rely on them, and reports the capture as settled only once the grabs are in place. Each
// round then empties the event queue, does the work that is due, and sleeps in poll() until the
// server, another thread or the nearest deadline wakes it.
void X11Input::Impl::run() {
  pthread_setname_np(pthread_self(), "x11-input");
  platform::raise_input_thread_priority("x11-input");
  load_devices(cap);
  load_table(cap);
  load_key_state(cap);
  {
    Window r, c;
    int wx = 0, wy = 0;
    unsigned m = 0;
    // motion_event() works out movement as the difference from `pointer`, so without this position
    // the first motion would report a jump.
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
    // poll() sees only the socket, not events Xlib has already read into its own queue, so the
    // queue is emptied through XPending() before each sleep.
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
        // The cookie's data is gone after this call, so raw() and grabbed() must not keep the
        // pointer they were given.
        XFreeEventData(cap, &ev.xcookie);
      } else if (ev.type == xkb_event && reinterpret_cast<XkbEvent*>(&ev)->any.xkb_type == XkbStateNotify) {
        // All XKB events share one type number, so this case is tested before the general one;
        // otherwise each lock change would reload the key table and go through the grabs.
        lock_state(reinterpret_cast<XkbEvent*>(&ev)->state);
      } else if (ev.type == xkb_event || ev.type == MappingNotify) {
        if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
        load_table(cap);
        sync_grabs();  // key codes of the blocked keys may have moved
      }
    }
    // Waits until the queue is empty: a release already queued reaches raw() first, which then
    // clears `pending_press` and sends press and release itself.
    send_pending_press();
    if (lost.load()) break;
    hold_work();
    if (XPending(cap) > 0) continue;  // to be read before the hold's next step
    unbind_spare_keys_if_due();
    const int spare = spare_keys_timeout_ms();
    const int hold = hold_timeout_ms();
    // A negative value means no deadline. With spare -1 and hold 30 the wait is 30 ms, with 200
    // and 30 it is also 30, and with both at -1 poll() waits without limit.
    const int timeout = spare < 0 ? hold : hold < 0 ? spare : std::min(spare, hold);
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(fds, 2, timeout) <= 0) continue;
    if (fds[1].revents & POLLIN) {
      std::uint64_t n = 0;
      (void)!read(wake_fd, &n, sizeof n);
      // One wake may stand for several requests. That is enough, because sync_grabs() compares the
      // whole wanted set with the grabs in place and take_fed() takes the whole list.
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
    // Nothing more can settle on a lost connection, so everything is marked as done to let go of
    // threads waiting on `settled_cv`.
    selected = true;
    applied_generation = wanted_generation;
    settled_cv.notify_all();
    return;
  }
  if (holding && !lost.load()) {
    XGrabServer(cap);
    XSync(cap, False);
    end_hold();
  }
  release_grabs();
}

// Undoes a lock that a swallowed key press has toggled. If Caps Lock (bit 0x02) is swallowed while
// off, `before` is 0 and the new state 0x02, so `changed` is 0x02 and that bit is set back to 0.
// The notification of this correction carries key code 0 and stops at the test below, so it does
// not loop.
void X11Input::Impl::lock_state(const XkbStateNotifyEvent& e) {
  const unsigned before = locked_mods;
  locked_mods = e.locked_mods;
  // The server locks on the press and unlocks on the release: both are the key's doing. A
  // change of ours (or another program's request) names no key.
  const unsigned changed = (before ^ e.locked_mods) & 0xFF;
  if (changed == 0 || e.keycode == 0 || !press_swallowed[e.keycode & 0xFF]) return;
  XkbLockModifiers(cap, XkbUseCoreKbd, changed, before & changed);
  XFlush(cap);
}

void X11Input::Impl::take_fed() {
  std::vector<CapturedEvent> events;
  {
    std::lock_guard lk(mu);
    // Swapped out so that the events are handled without `mu`, which the handlers lock themselves.
    events.swap(fed);
  }
  if (events.empty()) return;
  for (const CapturedEvent& c : events) {
    if (c.raw) {
      // raw() reads just these four fields of a key or button event, so the others can stay zero.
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
  // Counted only after the whole batch is handled and flushed, because feed() returns on this
  // number.
  fed_taken += events.size();
  fed_cv.notify_all();
}

// Handles one raw event. The key state is noted first, so swallowed and replayed events count too.
// Then come the events that need no new decision: replayed ones and those already decided on their
// grabbed twin. Only what is left goes to decide().
void X11Input::Impl::raw(XIRawEvent* e) {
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
  if (key && e->detail >= 0 && e->detail < 256) {
    // `server_down` keeps the last event from any device, while the other two tables tell XTest
    // from real keyboards: a macro's release of a key the user still holds clears `xtest_down` but
    // not `keyboard_down`.
    server_down[e->detail].store(press);
    if (from_xtest(e->sourceid)) {
      xtest_down[static_cast<std::size_t>(e->detail)] = press;
    } else {
      keyboard_down[static_cast<std::size_t>(e->detail)] = press;
      lifted[static_cast<std::size_t>(e->detail)] = false;
    }
  }
  // A hold that waited for a grabbed press which never came (another grab took the key):
  // the keyboard was not frozen, so it holds from here.
  if (key && hold_start && !(press && starts_hold(e->detail, e->time))) start_hold(hold_start->detail, false);
  // The server holds back the raw events of a device we hold grabbed: one coming means
  // no grab of ours is active on it any more.
  (key ? held_key : held_button).reset();
  if (key && !press && e->detail >= 0 && e->detail < 256 && !from_xtest(e->sourceid) &&
      std::exchange(standing_in[e->detail], false)) {
    send_again(true, e->detail, false);  // the program has had this release already
    XFlush(cap);
  }
  // Tested before the hooks are asked, so that an event we sent again does not reach them a second
  // time.
  if (from_xtest(e->sourceid) && take_replayed_raw(key, e->detail, press, e->time)) return;
  // A release of the XTest device's own (a macro's) lets go of a key it stood in for.
  if (key && !press && e->detail >= 0 && e->detail < 256 && from_xtest(e->sourceid)) standing_in[e->detail] = false;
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
  // Only a grabbed key or button can have a second, grabbed report, so only then is the verdict
  // kept for it.
  if (grabbed_detail(key, e->detail)) remember(key, e->detail, press, e->time, swallowed, false);
  if (key && std::exchange(hold_asked_now, false)) hold_asked_on_raw(e->detail, e->time);
}

void X11Input::Impl::deliver(const RawRecord& r) {
  std::shared_ptr<const RawRecordSink> s;
  {
    // The sink is copied under the lock and called outside it, so it may call back into methods
    // that lock `mu`, and replacing it meanwhile does not destroy it during the call.
    std::lock_guard lk(mu);
    s = sink;
  }
  if (s && *s) (*s)(r);
}

// One press can arrive twice, raw and from a grab, with the same server time. Whichever comes
// first is decided and leaves its verdict here; the other collects it, and erasing it makes it
// count once. An empty result means not decided yet, whereas false means decided and let through,
// so callers must test for a value before reading the verdict.
std::optional<bool> X11Input::Impl::take_twin(bool key, int detail, bool press, Time time, bool twin_from_grab) {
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

void X11Input::Impl::remember(bool key, int detail, bool press, Time time, bool swallowed, bool from_grab) {
  // The limit of 64 drops the oldest verdicts, such as those whose twin did not come.
  verdicts.push_back({key, detail, press, time, swallowed, from_grab});
  while (verdicts.size() > 64) verdicts.pop_front();
}

bool X11Input::Impl::key_event(int keycode, bool press, Time time, int source) {
  std::shared_ptr<const KeyTable> t;
  std::shared_ptr<const Chain> chain;
  {
    std::lock_guard lk(mu);
    t = table;
    chain = keyboard_chain;
  }
  // `t` keeps this table alive, so the reference stays valid even if the layout is reloaded while
  // the hooks run.
  const KeyInfo& k = t->at(static_cast<std::uint8_t>(keycode));
  // Taken off the ledger first: a spare key code's events are ours but no key's.
  const std::uint64_t extra = own_extra(source, LedgerEntry::Key, static_cast<std::uint32_t>(keycode), press);
  if (press && extra == 0 && key_trace::enabled()) {
    key_trace::mark(key_trace::kCaptured);
    key_trace::mark(key_trace::kServerTime, static_cast<std::int64_t>(time));
  }
  // A key code without a virtual key skips both the hooks and the raw-input record.
  if (k.vk == 0) {
    hold_asked_now = hold_after_hooks(keycode, press, extra != 0, false, from_xtest(source));
    return false;
  }
  // down() does not know of this event yet, since set_down() runs after the hooks. The press of
  // Alt itself is therefore added here, while on its release Alt still counts as down.
  const bool alt = down(VK_LMENU) || down(VK_RMENU) || (press && generic_vk(k.vk) == VK_MENU);
  const bool ctrl = down(VK_LCONTROL) || down(VK_RCONTROL);
  // Alt+A gives WM_SYSKEYDOWN, Ctrl+Alt+A plain WM_KEYDOWN, and F10 the system message whatever
  // the modifiers.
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
  // Written on presses only, so the value still stands when the key's release changes a lock and
  // lock_state() asks for it.
  if (press) press_swallowed[static_cast<std::uint8_t>(keycode)] = swallowed;
  hold_asked_now = hold_after_hooks(keycode, press, extra != 0, swallowed, from_xtest(source));
  if (swallowed) return true;
  set_down(k.vk, press);
  RawRecord r;
  r.is_key = true;
  r.device = source;
  r.make_code = k.scan;
  // The release of an extended key gives 0x01 | 0x02 = 0x03.
  r.key_flags = static_cast<std::uint16_t>((press ? 0 : RI_KEY_BREAK) | (k.extended ? RI_KEY_E0 : 0));
  r.vkey = generic_vk(k.vk);
  r.message = static_cast<std::uint32_t>(message);
  r.extra_information = static_cast<std::uint32_t>(extra);
  deliver(r);
  return false;
}

bool X11Input::Impl::button_event(int button, bool press, Time time, int source) {
  std::shared_ptr<const Chain> chain;
  {
    std::lock_guard lk(mu);
    chain = mouse_chain;
  }
  // Taken before the switch, so that the release of a wheel step, which returns early, also uses
  // up its ledger entry.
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
      // The step goes in the high word: -120 becomes 0xFF88 as 16 bits and 0xFF880000 here.
      d.mouse_data = static_cast<std::uint32_t>(static_cast<std::uint16_t>(delta)) << 16;
      flags = vertical ? 0x400 : 0x800;
      data = static_cast<std::uint16_t>(delta);
      break;
    }
    default: return false;
  }
  const bool swallowed = !chain->empty() && run_chain(chain, 0, message, d) != 0;
  // Wheel steps leave `vk` at 0 because they have no state to hold down.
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

// Takes the position from the server instead of the event's own values. If two motions are queued
// and the pointer has gone from (100,100) to (107,104), the first reports 7,4 and the second finds
// no difference and is dropped.
void X11Input::Impl::motion_event(Time time, int source) {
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
  // Looked up before the test for movement, so that a motion of ours that moved nothing does not
  // leave its entry for a later one to match.
  const std::uint64_t extra = own_extra(source, LedgerEntry::Motion, 0, true);
  // The server sends raw motion with no movement around some button events: nothing moved.
  if (delta.x == 0 && delta.y == 0) return;
  MouseHookData d;
  d.pt = next;
  d.time = static_cast<std::uint32_t>(time);
  d.extra_info = extra;
  d.flags = extra != 0 ? LLMHF_INJECTED : 0;
  // The verdict is ignored because X11 cannot hold motion back; the record is delivered either
  // way.
  if (!chain->empty()) (void)run_chain(chain, 0, WM_MOUSEMOVE, d);
  RawRecord rec;
  rec.is_key = false;
  rec.device = source;
  rec.last_x = delta.x;
  rec.last_y = delta.y;
  rec.extra_information = static_cast<std::uint32_t>(extra);
  deliver(rec);
}

// Both counters run on across batches: with 5 events given before, a batch of 3 waits until
// `fed_taken` reaches 8, so earlier batches are finished too. A lost connection also ends the
// wait, hence the second comparison. Called on the capture thread itself, it would wait for its
// own work and time out.
bool X11Input::feed(std::vector<CapturedEvent> events, std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  std::unique_lock lk(d.mu);
  d.fed.insert(d.fed.end(), events.begin(), events.end());
  const std::uint64_t after = d.fed_given += events.size();
  d.wake();
  return d.fed_cv.wait_for(lk, timeout, [&] { return d.fed_taken >= after || d.lost.load(); }) && d.fed_taken >= after;
}

}  // namespace vornic::platform::x11
