// The live modifier state: one byte with a bit per physical modifier key, set while that
// key is down. Only the keyboard hook writes it (atomic OR to set, AND to clear); the
// binding matcher, the hooks, the input blocker and the script engine read it without
// taking any lock. It starts at 0.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vornic::hooks {

inline constexpr std::uint8_t LIVE_LCTRL = 0x01;
inline constexpr std::uint8_t LIVE_RCTRL = 0x02;
inline constexpr std::uint8_t LIVE_LSHIFT = 0x04;
inline constexpr std::uint8_t LIVE_RSHIFT = 0x08;
inline constexpr std::uint8_t LIVE_LALT = 0x10;
inline constexpr std::uint8_t LIVE_RALT = 0x20;
inline constexpr std::uint8_t LIVE_LWIN = 0x40;
inline constexpr std::uint8_t LIVE_RWIN = 0x80;

extern std::atomic<std::uint8_t> LIVE_MODIFIERS;

// Modifier presses of ours that give the user back keys the hook counted as held. The user's
// release may already be on its way, and the desktop takes it before our press: whether the
// user still held the key is known only when the press comes back through the keyboard hook,
// which sees both in the desktop's order.
// Before the presses are sent: the keys of `bits` are to be answered.
void expect_given_back(std::uint8_t bits);
// From the keyboard hook, at a press of our own.
void note_own_press(std::uint16_t vk);
// Until every press of `bits` has come back (at most `limit`); the keys of `bits` the user had
// let go of by then, which are down for nobody but us.
std::uint8_t given_back_unheld(std::uint8_t bits, std::chrono::milliseconds limit);

// The live-state bit of one of the eight side-specific modifier keys (160 to 165, 91,
// 92); 0 for every other code, the either-side codes 16, 17 and 18 included.
constexpr std::uint8_t live_modifier_bit(std::uint16_t vk) {
  switch (vk) {
    case 162: return LIVE_LCTRL;
    case 163: return LIVE_RCTRL;
    case 160: return LIVE_LSHIFT;
    case 161: return LIVE_RSHIFT;
    case 164: return LIVE_LALT;
    case 165: return LIVE_RALT;
    case 91: return LIVE_LWIN;
    case 92: return LIVE_RWIN;
    default: return 0;
  }
}

}  // namespace vornic::hooks
