// The keys that type characters sent as Unicode input. A character some key of the layout
// types as things stand goes on that key; any other (a letter the layout lacks, an emoji,
// one whose key somebody holds down) goes on a spare key code, one the keymap leaves
// empty, bound to the character's symbol. The bindings stay for the characters that follow,
// so a text remaps once for each new character, and are undone once typing has paused.
//
// The server tells the other clients of a keymap change only once it has finished its round
// of requests: a key pressed right after the change is looked up in their old keymap, and its
// character lost. A fresh binding waits for that news to reach us as well, since it goes out
// to every client at once.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>

#include <fmt/format.h>

#include "platform/keys.h"

#include "platform/x11/input_impl.h"

// After Xlib (input_impl.h).
#include <X11/keysym.h>

namespace vornic::platform::x11 {

using namespace input_detail;

namespace {

// The symbol that types `c`; 0 for none (a control character without a key of its own).
KeySym keysym_of_char(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  switch (c) {
    case U'\r':
    case U'\n': return XK_Return;
    case U'\t': return XK_Tab;
    case U'\b': return XK_BackSpace;
    case 0x1B: return XK_Escape;
    case 0x7F: return XK_Delete;
    default: break;
  }
  if (c < 0x20 || (c >= 0x80 && c < 0xA0) || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) return 0;
  return 0x01000000 | c;
}

bool is_letter(char32_t c) {
  return c != 0 && std::towupper(static_cast<wint_t>(c)) != std::towlower(static_cast<wint_t>(c));
}

std::int64_t to_ns(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

bool X11Input::Impl::take_keymap_news(int code) {
  if (syn_xkb_event < 0) return true;
  const auto deadline = Clock::now() + kKeymapNewsWait;
  for (;;) {
    while (XPending(syn) > 0) {
      XEvent e;
      XNextEvent(syn, &e);
      if (e.type != syn_xkb_event) continue;
      const auto& x = reinterpret_cast<const XkbEvent&>(e);
      const bool whole =
          x.any.xkb_type == XkbNewKeyboardNotify || (x.any.xkb_type == XkbMapNotify && x.map.num_key_syms > 1);
      if (whole) {
        keep_bindings_the_server_holds();
      } else if (code != 0 && x.any.xkb_type == XkbMapNotify && x.map.first_key_sym == code) {
        return true;
      }
    }
    if (code == 0) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(syn), POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left) + 1) < 0 && errno != EINTR) return false;
  }
}

// A whole new keymap is not ours (we change one key at a time), but it need not have undone
// our bindings: the server may have taken it before our latest change, whose news is still on
// the way, and the keyboard switching to another device copies that device's keymap, which
// holds them too. Forgetting a binding the server still holds would leave it bound for good.
void X11Input::Impl::keep_bindings_the_server_holds() {
  spares_found = false;
  spare_codes.clear();
  if (bound_keys.empty()) return;
  int min = 8, max = 255, per = 0;
  XDisplayKeycodes(syn, &min, &max);
  KeySym* syms = XGetKeyboardMapping(syn, static_cast<KeyCode>(min), max - min + 1, &per);
  std::erase_if(bound_keys, [&](const BoundKey& b) {
    if (!syms || per < 1 || b.code < min || b.code > max) return true;
    return syms[static_cast<std::ptrdiff_t>(b.code - min) * per] != keysym_of_char(b.c);
  });
  if (syms) XFree(syms);
}

CharKey X11Input::Impl::char_key(char32_t c, const KeyTable& t) {
  take_keymap_news();
  const bool shift_down = down_now(VK_LSHIFT) || down_now(VK_RSHIFT);
  const bool caps = (key_state[VK_CAPITAL].load() & 0x01) != 0 && is_letter(c);
  // A key of the layout, when its level comes out as it is: Shift the user holds would
  // change the first level, Caps Lock either of a letter's.
  for (int code = 8; code < 256 && !caps; ++code) {
    const KeyInfo& info = t.at(static_cast<std::uint8_t>(code));
    if (info.vk == 0 || server_down_now(code)) continue;
    if (!shift_down && char_of_keysym(info.plain) == c) return {code, false};
    if (char_of_keysym(info.shifted) == c) return {code, !shift_down};
  }
  const KeySym sym = keysym_of_char(c);
  if (sym == 0) return {};
  const auto now = Clock::now();
  spares_due.store(to_ns(now + kSpareKeyLife));
  for (BoundKey& b : bound_keys) {
    if (b.c == c && !server_down_now(b.code)) {
      b.used = now;
      return {b.code, false};
    }
  }
  if (!spares_found) {
    spares_found = true;
    int min = 8, max = 255;
    XDisplayKeycodes(syn, &min, &max);
    max = std::min(max, 255);
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(syn, static_cast<KeyCode>(min), max - min + 1, &per);
    for (int code = min; syms && code <= max; ++code) {
      const KeySym* row = syms + static_cast<std::ptrdiff_t>(code - min) * per;
      const bool empty = std::all_of(row, row + per, [](KeySym s) { return s == NoSymbol; });
      const bool ours =
          std::any_of(bound_keys.begin(), bound_keys.end(), [&](const BoundKey& b) { return b.code == code; });
      // No position either: its events never look like a key of the keyboard's.
      if ((empty || ours) && t.at(static_cast<std::uint8_t>(code)).scan == 0) spare_codes.push_back(code);
    }
    if (syms) XFree(syms);
  }
  int code = 0;
  for (const int spare : spare_codes) {
    const bool taken =
        std::any_of(bound_keys.begin(), bound_keys.end(), [&](const BoundKey& b) { return b.code == spare; });
    if (!taken && !server_down_now(spare)) {
      code = spare;
      break;
    }
  }
  if (code == 0) {
    // Every spare is bound: the one typed longest ago takes the new character.
    auto oldest = bound_keys.end();
    for (auto it = bound_keys.begin(); it != bound_keys.end(); ++it)
      if (!server_down_now(it->code) && (oldest == bound_keys.end() || it->used < oldest->used)) oldest = it;
    if (oldest == bound_keys.end()) return {};
    code = oldest->code;
    bound_keys.erase(oldest);
  }
  // Both levels alike: Shift the user holds does not change it.
  KeySym both[2] = {sym, sym};
  XChangeKeyboardMapping(syn, code, 2, both, 1);
  bound_keys.push_back({c, code, now});
  if (!take_keymap_news(code)) say(false, fmt::format("the keymap's news of key {} did not come back in time", code));
  return {code, false};
}

void X11Input::Impl::unbind_spare_keys() {
  spares_due.store(0);
  if (bound_keys.empty()) return;
  for (const BoundKey& b : bound_keys) {
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(syn, b.code, 1, &none, 1);
  }
  bound_keys.clear();
  XFlush(syn);
}

int X11Input::Impl::spare_keys_timeout_ms() const {
  const std::int64_t due = spares_due.load();
  if (due == 0) return -1;
  const std::int64_t left = due - to_ns(Clock::now());
  return left <= 0 ? 0 : static_cast<int>(left / 1'000'000 + 1);
}

void X11Input::Impl::unbind_spare_keys_if_due() {
  if (spare_keys_timeout_ms() != 0) return;
  std::lock_guard lk(syn_mu);
  if (spare_keys_timeout_ms() == 0 && !lost.load()) unbind_spare_keys();
}

}  // namespace vornic::platform::x11
