// Holding the user's keys back from the program in front while a hotstring's replacement
// goes out. From the key a hook asks on, the capture connection grabs the keyboard (over
// the grab of a watched key's press, which froze the keyboard behind it, so nothing typed
// after slips past). The grab selects raw events only: the program in front gets no key,
// and the capture still reads every one raw. The user's keys the hooks let through are kept; our
// own input is sent with the server grabbed, the keyboard let go for just those requests
// (the server takes an XTest request's events as it takes the request, so no other
// client's keys come in between). When the last hold ends, what was kept is sent again in
// order and the keyboard given back, again with the server grabbed.
#include <algorithm>

#include <fmt/format.h>

#include "platform/x11/input_impl.h"

// After Xlib (input_impl.h).
#include <X11/extensions/XTest.h>

namespace vornic::platform::x11 {

using namespace input_detail;

void X11Input::set_watched_keys(const std::vector<std::uint16_t>& vks) {
  Impl& d = *impl_;
  {
    std::lock_guard lk(d.mu);
    if (d.watched_vks == vks) return;
    d.watched_vks = vks;
    ++d.wanted_generation;
  }
  d.wake();
}

void X11Input::hold_user_keys(int holds, std::chrono::milliseconds limit) {
  Impl& d = *impl_;
  if (holds <= 0) return;
  std::lock_guard lk(d.mu);
  d.holds_wanted += holds;
  d.hold_deadline = Clock::now() + limit;
  d.hold_asked = true;
  d.hold_engaged = true;
}

void X11Input::release_user_keys() {
  Impl& d = *impl_;
  {
    std::lock_guard lk(d.mu);
    if (!d.hold_engaged) return;
    // Behind the batches handed over before it: they reach the program first.
    HoldItem end;
    end.release = true;
    d.hold_items.push_back(std::move(end));
  }
  d.wake();
}

bool X11Input::Impl::hold_after_hooks(int keycode, bool press, bool own, bool swallowed, bool from_xtest) {
  if (holding && !own && !swallowed) held_back.push_back({keycode, press, from_xtest});
  std::lock_guard lk(mu);
  return std::exchange(hold_asked, false);
}

void X11Input::Impl::hold_asked_on_raw(int keycode, Time time) {
  if (grabbed_detail(true, keycode))
    hold_start = HeldGrab{keycode, time};  // its grabbed twin is on its way, the keyboard frozen
  else
    start_hold(keycode, false);  // the program has it; what follows is held from here
}

bool X11Input::Impl::starts_hold(int keycode, Time time) const {
  return hold_start && hold_start->detail == keycode && hold_start->time == time;
}

bool X11Input::Impl::grab_keyboard() {
  // The grabbing client has the device's raw events by its grab's mask, not by what it
  // selected on the root window.
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{master_keyboard, sizeof bits, bits};
  return capture_requests::grab_device(cap, cap_ops, master_keyboard, root, XIGrabModeAsync, XIGrabModeAsync, false,
                                       mask) == GrabSuccess;
}

void X11Input::Impl::send_fakes(const std::vector<Fake>& fakes, Display* d) {
  if (d == cap) {
    namespace req = capture_requests;
    for (const Fake& f : fakes) {
      switch (f.kind) {
        case Fake::Key:
          if (f.press) lift_if_held(f.a);
          req::fake_key(cap, cap_ops, static_cast<unsigned>(f.a), f.press);
          if (!f.press) lifted_by_release(f.a);
          break;
        case Fake::Button: req::fake_button(cap, cap_ops, static_cast<unsigned>(f.a), f.press); break;
        case Fake::Move: req::fake_motion(cap, cap_ops, f.a, f.b); break;
        case Fake::RelMove: req::fake_relative_motion(cap, cap_ops, f.a, f.b); break;
      }
    }
    return;
  }
  for (const Fake& f : fakes) {
    switch (f.kind) {
      case Fake::Key: XTestFakeKeyEvent(d, static_cast<unsigned>(f.a), f.press, CurrentTime); break;
      case Fake::Button: XTestFakeButtonEvent(d, static_cast<unsigned>(f.a), f.press, CurrentTime); break;
      case Fake::Move: XTestFakeMotionEvent(d, -1, f.a, f.b, CurrentTime); break;
      case Fake::RelMove: XTestFakeRelativeMotionEvent(d, f.a, f.b, CurrentTime); break;
    }
  }
}

void X11Input::Impl::start_hold(int keycode, bool resend, std::optional<Time> replay_at) {
  hold_start.reset();
  if (resend && replay_at) {
    // The press to the program and the keyboard to us, with no other client's request
    // between; what the keyboard typed behind the press before this answer goes with it.
    XGrabServer(cap);
    capture_requests::allow_events(cap, cap_ops, master_keyboard, XIReplayDevice, *replay_at);
    resend = false;
  }
  if (!holding) {
    // Over a grab of ours this takes it over; it fails only when another program has the
    // keyboard, and then no grab of ours froze it.
    if (!grab_keyboard()) {
      say(false, "the keyboard is grabbed by another program: keys typed during a replacement are not held back");
      {
        std::lock_guard lk(mu);
        holds_wanted = 0;
      }
      if (resend) send_again(true, keycode, true);
      if (replay_at) XUngrabServer(cap);
      XFlush(cap);
      return;
    }
    holding = true;
    held_key.reset();
    // A passive grab would take our own keys from the program while we let the keyboard go
    // for them; the hooks swallow what a blocked key's grab holds back, and the hold keeps it.
    for (const Grab& g : grabs)
      if (g.key) apply_grab(g, false);
    std::erase_if(grabs, [](const Grab& g) { return g.key; });
  }
  if (resend) {
    // The press the grab took goes to the program before anything the script sends.
    HoldItem press;
    press.resend = keycode;
    std::lock_guard lk(mu);
    hold_items.push_front(std::move(press));
  }
  if (replay_at) XUngrabServer(cap);
  XFlush(cap);
}

bool X11Input::Impl::grab_server_read_up() {
  XGrabServer(cap);
  XSync(cap, False);
  if (XPending(cap) == 0) return true;
  XUngrabServer(cap);
  XFlush(cap);
  return false;
}

int X11Input::Impl::hold_timeout_ms() {
  std::lock_guard lk(mu);
  if (!hold_engaged) return -1;
  if (!hold_items.empty() && !hold_start) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(hold_deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left + 1, 0, 60'000));
}

void X11Input::Impl::hold_work() {
  bool expired = false;
  bool work = false;
  {
    std::lock_guard lk(mu);
    if (!hold_engaged) return;
    expired = Clock::now() >= hold_deadline;
    if (expired) holds_wanted = 0;  // a replacement still running has the keys land in it
    work = !hold_items.empty() || holds_wanted == 0;
  }
  if (expired) hold_start.reset();
  if (holding) {
    if (!work || !grab_server_read_up()) return;
    std::vector<HoldItem> batch;
    bool ends = false;
    {
      std::lock_guard lk(mu);
      ends = holds_wanted == 0;
      // The sends up to the next end of a hold; that end is taken once they have come back.
      while (!ends && !hold_items.empty()) {
        HoldItem& front = hold_items.front();
        if (front.release) {
          if (!batch.empty()) break;
          if (holds_wanted > 0) --holds_wanted;
          ends = holds_wanted == 0;
        } else {
          for (LedgerEntry& e : front.ledger) e.sent = Clock::now();
          ledger.insert(ledger.end(), front.ledger.begin(), front.ledger.end());
          batch.push_back(std::move(front));
        }
        hold_items.pop_front();
      }
    }
    if (!batch.empty()) {
      std::vector<HeldKey> keys;
      for (const HoldItem& item : batch) {
        if (item.resend != 0) keys.push_back({item.resend, true});
        for (const Fake& f : item.fakes)
          if (f.kind == Fake::Key) keys.push_back({f.a, f.press});
      }
      match_xtest_keyboard(keys);
      capture_requests::ungrab_device(cap, cap_ops, master_keyboard);
      for (const HoldItem& item : batch) {
        if (item.resend != 0) send_again(true, item.resend, true);
        send_fakes(item.fakes, cap);
      }
      const bool kept = grab_keyboard();
      XUngrabServer(cap);
      XFlush(cap);
      if (!kept) {
        say(false, "the keyboard was taken by another program while keys were held back");
        holding = false;
        std::lock_guard lk(mu);
        holds_wanted = 0;
      }
      if (holding) return;  // the end, if it is next, once these have come back
      // Not holding any more: what was kept goes now.
      for (const HeldKey& h : held_to_send()) send_again(true, h.detail, h.press);
      held_back.clear();
      sync_grabs();
      XFlush(cap);
      return;
    }
    if (ends) {
      end_hold();
    } else {
      XUngrabServer(cap);
      XFlush(cap);
    }
    return;
  }
  if (hold_start) return;  // the grabbed press that starts it is on its way
  // No hold in force (it ran out, or could not start): what was handed over goes as it is.
  std::deque<HoldItem> items;
  {
    std::lock_guard lk(mu);
    items.swap(hold_items);
    for (HoldItem& item : items) {
      if (item.release) {
        if (holds_wanted > 0) --holds_wanted;
        continue;
      }
      for (LedgerEntry& e : item.ledger) e.sent = Clock::now();
      ledger.insert(ledger.end(), item.ledger.begin(), item.ledger.end());
    }
    if (holds_wanted == 0) hold_engaged = false;
  }
  for (const HoldItem& item : items) {
    if (item.resend != 0) send_again(true, item.resend, true);
    send_fakes(item.fakes, cap);
  }
  if (!items.empty()) XFlush(cap);
}

void X11Input::Impl::match_xtest_keyboard(const std::vector<HeldKey>& keys) {
  std::array<bool, 256> seen{};
  for (const HeldKey& k : keys) {
    const auto code = static_cast<std::size_t>(k.detail & 0xFF);
    if (std::exchange(seen[code], true)) continue;
    if (xtest_down[code] == k.press) send_again(true, k.detail, !k.press);
  }
}

std::vector<HeldKey> X11Input::Impl::held_to_send() {
  std::array<bool, 256> pressed{};
  std::vector<HeldKey> out;
  for (const HeldKey& h : held_back) {
    const auto code = static_cast<std::size_t>(h.detail & 0xFF);
    if (h.press) pressed[code] = true;
    // A keyboard's release whose press the program had (the trigger's last key, most often)
    // cannot go alone: from the XTest device it would come with a press, typing it again.
    if (!h.press && !h.from_xtest && !pressed[code]) continue;
    out.push_back(h);
  }
  return out;
}

void X11Input::Impl::lifted_by_release(int code) {
  const auto c = static_cast<std::size_t>(code & 0xFF);
  if (keyboard_down[c]) lifted[c] = true;  // up for every keyboard now, held there or not
}

void X11Input::Impl::lift_if_held(int code) {
  const auto c = static_cast<std::size_t>(code & 0xFF);
  if (!keyboard_down[c] || lifted[c] || xtest_down[c]) return;
  // A key held on a keyboard is down for the XTest device too: a press from it would reach
  // no program. A press (taken as down already) and a release lift the key; the program
  // sees a release alone, which programs pass over.
  lifted[c] = true;
  for (const bool press : {true, false}) {
    replays.push_back({true, code, press, false, 0, Clock::now()});
    capture_requests::fake_key(cap, cap_ops, static_cast<unsigned>(code), press);
  }
}

void X11Input::Impl::end_hold() {
  // With the server grabbed and every key read.
  const std::vector<HeldKey> keys = held_to_send();
  match_xtest_keyboard(keys);
  capture_requests::ungrab_device(cap, cap_ops, master_keyboard);
  for (const HeldKey& h : keys) send_again(true, h.detail, h.press);
  held_back.clear();
  holding = false;
  sync_grabs();  // the key grabs again
  XUngrabServer(cap);
  XFlush(cap);
  std::lock_guard lk(mu);
  if (holds_wanted == 0 && hold_items.empty()) hold_engaged = false;
}

}  // namespace vornic::platform::x11
