// The two low-level hook procedures of the thread "input-hooks" and the state they keep.
//
// The keyboard hook keeps the live modifier state, passes or swallows the system's own
// input by its marker, swallows what the input blocker says to block and the releases
// that belong to presses it swallowed, and blocks nearly everything while a hotkey is
// being captured. The keys it swallows go to the keyboard channel. The mouse hook does the
// same for mouse messages and sends nothing anywhere. Neither takes a lock nor allocates
// on its common path.
#pragma once

#include <atomic>
#include <cstdint>

#include "hooks/live_modifiers.h"
#include "platform/input.h"
#include "platform/types.h"

namespace vornic::hooks {

// The system's own process id; 0 until start_input_hooks runs.
extern std::atomic<std::uint32_t> OWN_PROCESS_ID;
// Id of the thread "input-hooks"; 0 before it starts and after its loop has ended.
extern std::atomic<std::uint32_t> INPUT_HOOK_THREAD_ID;
// LIVE_MODIFIERS bit layout: a set bit swallows the next release of that modifier key.
extern std::atomic<std::uint8_t> SUPPRESSED_MODIFIER_RELEASES;
// 256 bits: a set bit swallows the next release of that virtual key.
extern std::atomic<std::uint64_t> PENDING_KEY_UPS[4];
// Bit 0 left, 1 right, 2 middle, 3 X button 1, 4 X button 2: swallow the next release.
extern std::atomic<std::uint32_t> SUPPRESSED_BUTTON_UPS;
// Set by the hotkey capture while it runs.
extern std::atomic<bool> CAPTURE_BLOCK_KEYBOARD;
extern std::atomic<bool> CAPTURE_BLOCK_MOUSE;

// 256 bits, one per virtual key, set while the keyboard hook has seen the key go down and
// not come up, whatever it passed or swallowed (a swallowed key never reaches the key state
// of the desktop). Written by the keyboard hook only.
extern std::atomic<std::uint64_t> LIVE_KEYS_DOWN[4];

// Whether `vk` is physically down now: from the hook's view while the hooks run, else from
// the desktop's key state. An either-side code (Shift, Ctrl, Alt) is down when either is.
bool key_down_now(std::uint16_t vk);

// Whether the release of `vk` is marked to be swallowed.
bool pending_key_up(std::uint16_t vk);

// The low-level hook procedures (installed by run_input_hooks). Return 1 to swallow,
// otherwise what the rest of the hook chain returns.
platform::LResult keyboard_hook_proc(int code, platform::WParam message, const platform::KeyboardHookData& data);
platform::LResult mouse_hook_proc(int code, platform::WParam message, const platform::MouseHookData& data);

// The installed hooks, whose procedures pass what they do not swallow down the chain: set
// by the thread that installs them (0: none).
extern std::atomic<platform::HookHandle> KEYBOARD_HOOK;
extern std::atomic<platform::HookHandle> MOUSE_HOOK;

}  // namespace vornic::hooks
