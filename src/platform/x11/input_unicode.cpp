// The keys that type characters sent as Unicode input. A character some key of the layout
// types as things stand goes on that key; any other (a letter the layout lacks, an emoji,
// one whose key somebody holds down) goes on a spare key code, one the keymap leaves
// empty, bound to the character's symbol. The bindings stay for the characters that follow,
// so a text remaps once for each new character, and are undone once typing has paused.
#include <algorithm>
#include <cwctype>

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

CharKey X11Input::Impl::char_key(char32_t c, const KeyTable& t) {
  const bool shift_down = down(VK_LSHIFT) || down(VK_RSHIFT);
  const bool caps = (key_state[VK_CAPITAL].load() & 0x01) != 0 && is_letter(c);
  // A key of the layout, when its level comes out as it is: Shift the user holds would
  // change the first level, Caps Lock either of a letter's.
  for (int code = 8; code < 256 && !caps; ++code) {
    const KeyInfo& info = t.at(static_cast<std::uint8_t>(code));
    if (info.vk == 0 || server_down[code].load()) continue;
    if (!shift_down && char_of_keysym(info.plain) == c) return {code, false};
    if (char_of_keysym(info.shifted) == c) return {code, !shift_down};
  }
  const KeySym sym = keysym_of_char(c);
  if (sym == 0) return {};
  const auto now = Clock::now();
  spares_due.store(to_ns(now + kSpareKeyLife));
  for (BoundKey& b : bound_keys) {
    if (b.c == c && !server_down[b.code].load()) {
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
      // No position either: its events never look like a key of the keyboard's.
      if (empty && t.at(static_cast<std::uint8_t>(code)).scan == 0) spare_codes.push_back(code);
    }
    if (syms) XFree(syms);
  }
  int code = 0;
  for (const int spare : spare_codes) {
    const bool taken =
        std::any_of(bound_keys.begin(), bound_keys.end(), [&](const BoundKey& b) { return b.code == spare; });
    if (!taken && !server_down[spare].load()) {
      code = spare;
      break;
    }
  }
  if (code == 0) {
    // Every spare is bound: the one typed longest ago takes the new character.
    auto oldest = bound_keys.end();
    for (auto it = bound_keys.begin(); it != bound_keys.end(); ++it)
      if (!server_down[it->code].load() && (oldest == bound_keys.end() || it->used < oldest->used)) oldest = it;
    if (oldest == bound_keys.end()) return {};
    code = oldest->code;
    bound_keys.erase(oldest);
  }
  // Both levels alike: Shift the user holds does not change it.
  KeySym both[2] = {sym, sym};
  XChangeKeyboardMapping(syn, code, 2, both, 1);
  bound_keys.push_back({c, code, now});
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
