#include "scripting/api/type_text.h"

#include <array>
#include <utility>

#include "hooks/input_synthesis.h"
#include "platform/input.h"
#include "platform/keyboard_layout.h"
#include "records/input.h"
#include "records/utf8.h"
#include "runtime/sleep.h"

namespace vornic::scripting::api {

namespace {

namespace pf = vornic::platform;

constexpr std::uint16_t VK_LSHIFT = 0xA0;
constexpr std::uint16_t VK_LCONTROL = 0xA2;
constexpr std::uint16_t VK_RMENU = 0xA5;
// Left Shift always goes with its scan code of the standard layout, never looked up.
constexpr std::uint32_t kLeftShiftScan = 0x2A;

// Shift-state bits of a key lookup's high byte.
constexpr unsigned kShift = 0x1;
constexpr unsigned kCtrl = 0x2;
constexpr unsigned kAlt = 0x4;

// The next Unicode scalar value of `text` from `at`, moving `at` past it.
char32_t next_scalar(std::string_view text, std::size_t& at) {
  const std::size_t length = records::utf8::sequence_length(text, at);
  if (length == 0) {
    at += records::utf8::invalid_run_length(text, at);
    return U'\uFFFD';
  }
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  char32_t ch = 0;
  switch (length) {
    case 1: ch = byte(0); break;
    case 2: ch = (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F); break;
    case 3: ch = (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F); break;
    default:
      ch = (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) | (char32_t(byte(2) & 0x3F) << 6) |
           (byte(3) & 0x3F);
  }
  at += length;
  return ch;
}

// Each transition of the key path is a send of its own, so that a program reading key
// state between events sees the modifier down before the key.
void send_one(std::uint16_t vk, std::uint32_t scan, bool extended, bool up) {
  const hooks::KeyInput input{scan, vk,
                              (extended ? records::KEY_FLAG_EXTENDED : 0u) | (up ? records::KEY_FLAG_RELEASED : 0u)};
  hooks::send_key_inputs(std::span<const hooks::KeyInput>(&input, 1));
}

void send_unicode_unit(char16_t unit) {
  pf::KeyboardInput down;
  down.vk = 0;
  down.scan = unit;
  down.flags = pf::KEYEVENTF_UNICODE;
  down.time = 0;
  down.extra_info = hooks::OWN_INPUT_MARKER;
  pf::KeyboardInput up = down;
  up.flags = pf::KEYEVENTF_UNICODE | pf::KEYEVENTF_KEYUP;
  const std::array<pf::InputRecord, 2> records = {pf::InputRecord::keyboard(down), pf::InputRecord::keyboard(up)};
  // Not reported: the layout path logs its failures, this one has nothing better to offer.
  (void)pf::input().send_input(records);
}

void type_unicode(char32_t ch) {
  if (ch > 0xFFFF) {
    const char32_t v = ch - 0x10000;
    send_unicode_unit(static_cast<char16_t>(0xD800 + (v >> 10)));
    send_unicode_unit(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
  } else {
    send_unicode_unit(static_cast<char16_t>(ch));
  }
}

// `just_typed`: the key the text's previous character pressed and let go of (0: none).
void type_char(char32_t ch, pf::KeyboardLayout& layout, std::uint16_t& just_typed) {
  const std::int16_t lookup = ch <= 0xFFFF ? layout.vk_key_scan(static_cast<char16_t>(ch)) : std::int16_t{-1};
  // A key somebody holds down (the user still on a hotstring's last letter) would only
  // repeat or be lost: its character goes the Unicode way. Not the key this text has just
  // let go of, which the desktop may not have taken up yet ("1!" is two strokes of one key).
  const std::uint16_t let_go = std::exchange(just_typed, 0);
  const auto held = [&](std::uint16_t key) { return key != let_go && pf::input().get_async_key_state(key) < 0; };
  if (lookup == -1 || held(static_cast<std::uint16_t>(lookup) & 0xFF)) {
    type_unicode(ch);
    return;
  }
  const auto bits = static_cast<std::uint16_t>(lookup);
  const std::uint16_t vk = bits & 0xFF;
  just_typed = vk;
  const unsigned state = bits >> 8;
  const std::uint32_t key_scan = layout.map_virtual_key(vk, pf::MAPVK_VK_TO_VSC);
  const std::uint32_t ctrl_scan = layout.map_virtual_key(VK_LCONTROL, pf::MAPVK_VK_TO_VSC);
  const std::uint32_t alt_scan = layout.map_virtual_key(VK_RMENU, pf::MAPVK_VK_TO_VSC);
  const bool shift = state & kShift;
  const bool ctrl = state & kCtrl;
  // Alt, alone or with Ctrl (AltGr), is always the right Alt key.
  const bool alt = state & kAlt;

  if (shift) send_one(VK_LSHIFT, kLeftShiftScan, false, false);
  if (ctrl) send_one(VK_LCONTROL, ctrl_scan, false, false);
  if (alt) send_one(VK_RMENU, alt_scan, true, false);
  send_one(vk, key_scan, false, false);
  send_one(vk, key_scan, false, true);
  if (alt) send_one(VK_RMENU, alt_scan, true, true);
  if (ctrl) send_one(VK_LCONTROL, ctrl_scan, false, true);
  if (shift) send_one(VK_LSHIFT, kLeftShiftScan, false, true);
}

}  // namespace

bool type_text(std::string_view text, std::chrono::nanoseconds delay, const runtime::CancellationToken& stop) {
  pf::KeyboardLayout& layout = pf::keyboard_layout();
  std::size_t at = 0;
  std::uint16_t just_typed = 0;
  while (at < text.size()) {
    if (stop.is_cancelled()) return false;
    type_char(next_scalar(text, at), layout, just_typed);
    if (delay > std::chrono::nanoseconds::zero() && !runtime::sleep_for(delay, stop)) return false;
  }
  return true;
}

}  // namespace vornic::scripting::api
