// Events one of our grabs takes: decided by the hooks once, and those the hooks let
// through sent again after the grab ends, so the program in front still gets them.
#include "platform/x11/input_impl.h"

// After Xlib (input_impl.h).
#include <X11/extensions/XTest.h>

namespace vornic::platform::x11 {

using namespace input_detail;

// A keyboard's press goes to the program by the server's replay: sent again from the XTest
// device it would be lost, the key being down already from that keyboard while its user
// holds it. The XTest device's own press is sent again, as a repeat of the one it holds.
std::optional<Time> X11Input::Impl::replay_at(const XIDeviceEvent* e) {
  if (from_xtest(e->sourceid)) return std::nullopt;
  return e->time;
}

void X11Input::Impl::grabbed(XIDeviceEvent* e) {
  const bool key = e->evtype == XI_KeyPress || e->evtype == XI_KeyRelease;
  const bool press = e->evtype == XI_KeyPress || e->evtype == XI_ButtonPress;
  const int device = key ? master_keyboard : master_pointer;
  std::optional<HeldGrab>& held = key ? held_key : held_button;
  std::optional<unsigned long>& ended = key ? ended_key_grab : ended_button_grab;
  if (ended && e->serial >= *ended) ended.reset();
  if (!key && !ended) send_pending_press();  // the grab's take is over
  const bool stray = ended.has_value();      // taken by the grab we ended, before it ended
  if (key && press && !stray && starts_hold(e->detail, e->time)) {
    // The press a hook asked to hold behind, decided on its raw twin: the hold takes the
    // grab over, the keyboard still frozen behind it.
    const bool swallowed = take_twin(key, e->detail, true, e->time, false).value_or(false);
    start_hold(e->detail, !swallowed, replay_at(e));
    return;
  }
  // A hold a hook asked for while deciding this press: it takes the grab over.
  auto hold_here = [&](bool swallowed) {
    if (!key || !press || !std::exchange(hold_asked_now, false)) return false;
    start_hold(e->detail, !swallowed, replay_at(e));
    return true;
  };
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
      if (hold_here(swallowed)) return;
    }
    // A swallowed key keeps the keyboard frozen event by event while it is held, so that
    // each key the grab takes can be replayed to the program in front as it was. A key sent
    // again instead would come from the XTest device a second time, which still holds it
    // down from the first (our macro's own keys, or xdotool's), and the server drops it.
    const int answer = !swallowed ? XIReplayDevice : key ? XISyncDevice : XIAsyncDevice;
    capture_requests::allow_events(cap, cap_ops, device, answer, e->time);
    XFlush(cap);
    if (swallowed) held = HeldGrab{e->detail, e->time};
    return;
  }
  if (key && !stray && held) {
    if (!press && held->detail == e->detail) {
      // The release of the swallowed press: the grab ends with it and the program never
      // sees it. Its raw twin is held back, so the hooks hear of it only here.
      held.reset();
      if (!take_twin(key, e->detail, false, e->time, false)) {
        const bool swallowed = decide(key, e->detail, false, e->time, e->sourceid);
        remember(key, e->detail, false, e->time, swallowed, true);
      }
      // No answer: the release ended the grab and froze nothing. The server would take one
      // for the next grab of ours, should the next tap's press have begun it in the same
      // millisecond, and thaw it: the keys that grab took would then reach no program.
      return;
    }
    if (from_xtest(e->sourceid)) {
      // Another key of the XTest device while the grab is active, the keyboard frozen
      // behind it: through the hooks once; swallowed, the next one freezes it again, else
      // the grab ends and the event is replayed to the program in front.
      const std::optional<bool> twin = press ? take_twin(key, e->detail, true, e->time, false) : std::nullopt;
      const bool swallowed = twin ? *twin : decide(key, e->detail, press, e->time, e->sourceid);
      if (hold_here(swallowed)) return;
      capture_requests::allow_events(cap, cap_ops, device, swallowed ? XISyncDevice : XIReplayDevice, e->time);
      if (!swallowed) held.reset();
      XFlush(cap);
      return;
    }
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
  const bool swallowed = twin ? *twin : decide(key, e->detail, press, e->time, e->sourceid);
  if (hold_here(swallowed)) return;
  if (swallowed) {
    // A held key's grab froze the device on this event: it takes the next key frozen too,
    // so that one of the XTest device can be replayed. A held button's grab is thawed and
    // froze nothing, so it gets no answer (one would be taken for a grab begun since).
    if (key && !stray && held) {
      capture_requests::allow_events(cap, cap_ops, device, XISyncDevice, e->time);
      XFlush(cap);
    }
    return;
  }
  if (!stray) {
    ended = NextRequest(cap);
    capture_requests::ungrab_device(cap, cap_ops, device);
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

void X11Input::Impl::send_again(bool key, int detail, bool press) {
  if (key && press && keyboard_down[static_cast<std::size_t>(detail & 0xFF)]) {
    lift_if_held(detail);
    // The XTest device holds it for the keyboard until the user lets go there.
    standing_in[static_cast<std::size_t>(detail & 0xFF)] = true;
  }
  replays.push_back({key, detail, press, false, 0, Clock::now()});
  if (key) {
    capture_requests::fake_key(cap, cap_ops, static_cast<unsigned>(detail), press);
    if (!press) lifted_by_release(detail);
  } else
    capture_requests::fake_button(cap, cap_ops, static_cast<unsigned>(detail), press);
}

void X11Input::Impl::send_pending_press(bool any) {
  if (!pending_press || (pending_press->ours && !any)) return;
  const int button = pending_press->button;
  pending_press.reset();
  send_again(false, button, false);
  send_again(false, button, true);
  XFlush(cap);
}

bool X11Input::Impl::take_replayed_raw(bool key, int detail, bool press, Time time) {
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

bool X11Input::Impl::take_replayed_grab(bool key, int detail, Time time) {
  for (auto it = replays.begin(); it != replays.end(); ++it) {
    if (it->raw_seen && it->key == key && it->detail == detail && it->press && it->time == time) {
      replays.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace vornic::platform::x11
