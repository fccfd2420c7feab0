// The live modifier state: one byte with a bit per physical modifier key, set while that
// key is down. Only the keyboard hook writes it (atomic OR to set, AND to clear); the
// binding matcher, the hooks, the input blocker and the script engine read it without
// taking any lock. It starts at 0.
#pragma once

#include <atomic>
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
