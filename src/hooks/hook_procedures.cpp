/*
 * Judges each keyboard and mouse event as it arrives and either swallows it or hands it down the
 * hook chain. The keyboard procedure works in a fixed order: it records the live key and modifier
 * state, feeds the hotstring watch, settles releases owed to presses swallowed earlier, and only
 * then looks at the capture and at the published blocks. A swallowed press may leave a bit in one
 * of the shared atomics, which the matching release later consumes, so both halves of a keystroke
 * or click share one fate even if the blocks change in between. The mouse procedure follows the
 * same pattern with its own bits.
 */
#include "hooks/hook_procedures.h"

#include "hooks/binding_match.h"
#include "hooks/channels.h"
#include "hooks/hotstring_watch.h"
#include "hooks/input_blocker.h"
#include "hooks/input_synthesis.h"
#include "platform/key_trace.h"
#include "platform/windows.h"
#include "shell/log.h"

namespace vornic::hooks {

namespace pf = platform;

std::atomic<std::uint32_t> OWN_PROCESS_ID{0};
std::atomic<std::uint32_t> INPUT_HOOK_THREAD_ID{0};
std::atomic<std::uint8_t> SUPPRESSED_MODIFIER_RELEASES{0};
std::atomic<std::uint64_t> PENDING_KEY_UPS[4] = {0, 0, 0, 0};
std::atomic<std::uint32_t> SUPPRESSED_BUTTON_UPS{0};
std::atomic<std::uint64_t> LIVE_KEYS_DOWN[4] = {0, 0, 0, 0};
std::atomic<bool> CAPTURE_BLOCK_KEYBOARD{false};
std::atomic<bool> CAPTURE_BLOCK_MOUSE{false};
std::atomic<pf::HookHandle> KEYBOARD_HOOK{0};
std::atomic<pf::HookHandle> MOUSE_HOOK{0};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "read and written from hook procedures without locking");

namespace {

constexpr std::string_view kHookProceduresLog = "vornic::hooks::input_blocker";

constexpr std::uint32_t VK_TAB = 9;
constexpr std::uint32_t VK_DELETE = 46;
constexpr std::uint32_t VK_LWIN = 91;
constexpr std::uint32_t VK_RWIN = 92;

// Four words of 64 bits cover codes 0 to 255: code 162 falls in word 2, bit 34. The remainder by 4
// keeps the index in range for larger codes, which then share a bit with a lower one.
std::atomic<std::uint64_t>& pending_word(std::uint16_t vk) { return PENDING_KEY_UPS[(vk / 64) % 4]; }
constexpr std::uint64_t pending_bit(std::uint16_t vk) { return std::uint64_t{1} << (vk % 64); }

// With Alt held, Windows sends the system variant of the key messages, so both kinds count as a
// release.
bool is_release(pf::WParam message) { return message == pf::WM_KEYUP || message == pf::WM_SYSKEYUP; }

bool own_window_in_front() {
  const std::uint32_t own = OWN_PROCESS_ID.load(std::memory_order_relaxed);
  // Without an id there is nothing to compare. As `own` is nonzero past this point, a lookup that
  // leaves `process` at 0 can't count as a match.
  if (own == 0) return false;
  const pf::WindowHandle front = pf::windows().get_foreground_window();
  if (!front) return false;
  pf::ProcessId process = 0;
  pf::windows().get_window_thread_process_id(front, &process);
  return process == own;
}

void to_channel(std::uint16_t vk, std::uint32_t scan, bool release) {
  if (!release) pf::key_trace::mark(pf::key_trace::kChannel);
  RawKeyEvent event;
  event.virtual_key = vk;
  event.scan_code = scan;
  event.flags = release ? 0x80 : 0;
  // The hook procedure updates LIVE_MODIFIERS before it calls here, so the press of a modifier is
  // sent with its own bit set and its release with that bit cleared.
  event.modifiers = LIVE_MODIFIERS.load();
  RawKeyEvent::broadcast(std::move(event));
}

// What the snapshot said about one key event; acted on after the read has ended.
struct KeyVerdict {
  enum Kind { Pass, KeyBlock, Hotkey } kind = Pass;
  std::uint16_t block_key = 0;
  std::uint16_t modifiers = 0;
};

// A block on the key itself is tried before the hotkeys. For a hotkey the key and modifiers are
// copied into the verdict, because `b` points into the snapshot and may dangle once the guard is
// gone.
KeyVerdict test_blocks(std::uint16_t vk, std::uint32_t scan) {
  SnapshotReadGuard snapshot;
  if (HAS_KEY_BLOCKS.load(std::memory_order_relaxed) && snapshot->has_key(vk, scan)) return {KeyVerdict::KeyBlock};
  if (!HAS_HOTKEY_BLOCKS.load(std::memory_order_relaxed)) return {};
  if (const HotkeyBlock* b = snapshot->first_hotkey_block(vk, LIVE_MODIFIERS.load(std::memory_order_relaxed)))
    return {KeyVerdict::Hotkey, b->key, b->modifiers};
  return {};
}

std::uint32_t button_up_bit(pf::WParam message, std::uint32_t mouse_data) {
  switch (message) {
    case pf::WM_LBUTTONUP: return 1u << 0;
    case pf::WM_RBUTTONUP: return 1u << 1;
    case pf::WM_MBUTTONUP: return 1u << 2;
    // Both X buttons share one message; the high word of the mouse data tells them apart, and
    // whatever is not XBUTTON1 counts as the second.
    case pf::WM_XBUTTONUP: return (mouse_data >> 16) == pf::XBUTTON1 ? 1u << 3 : 1u << 4;
    default: return 0;
  }
}

// The raw-input button bit of a button message; 0 for anything else.
std::uint32_t raw_button_bit(pf::WParam message, std::uint32_t mouse_data) {
  const bool x1 = (mouse_data >> 16) == pf::XBUTTON1;
  switch (message) {
    case pf::WM_LBUTTONDOWN: return 0x1;
    case pf::WM_LBUTTONUP: return 0x2;
    case pf::WM_RBUTTONDOWN: return 0x4;
    case pf::WM_RBUTTONUP: return 0x8;
    case pf::WM_MBUTTONDOWN: return 0x10;
    case pf::WM_MBUTTONUP: return 0x20;
    case pf::WM_XBUTTONDOWN: return x1 ? 0x40 : 0x100;
    case pf::WM_XBUTTONUP: return x1 ? 0x80 : 0x200;
    default: return 0;
  }
}

// For a press bit: the SUPPRESSED_BUTTON_UPS bit of its release; 0 for a release bit.
std::uint32_t suppress_bit_for_press(std::uint32_t raw) {
  switch (raw) {
    case 0x1: return 1u << 0;
    case 0x4: return 1u << 1;
    case 0x10: return 1u << 2;
    case 0x40: return 1u << 3;
    case 0x100: return 1u << 4;
    default: return 0;
  }
}

}  // namespace

bool key_down_now(std::uint16_t vk) {
  const bool hooked = INPUT_HOOK_THREAD_ID.load(std::memory_order_relaxed) != 0;
  auto down = [hooked](std::uint16_t k) {
    if (!hooked) return (pf::input().get_async_key_state(k) & 0x8000) != 0;
    return (LIVE_KEYS_DOWN[(k / 64) % 4].load(std::memory_order_relaxed) & (std::uint64_t{1} << (k % 64))) != 0;
  };
  // The low-level hook reports left and right codes, so the generic codes 16, 17 and 18 have to be
  // looked up through both sides.
  switch (vk) {
    case 16: return down(160) || down(161);
    case 17: return down(162) || down(163);
    case 18: return down(164) || down(165);
    default: return down(vk);
  }
}

bool pending_key_up(std::uint16_t vk) { return (pending_word(vk).load() & pending_bit(vk)) != 0; }

pf::LResult keyboard_hook_proc(int code, pf::WParam message, const pf::KeyboardHookData& data) {
  const auto pass = [&] {
    return pf::input().call_next_hook(KEYBOARD_HOOK.load(std::memory_order_relaxed), code, message, data);
  };
  // The hook contract of Windows requires a negative code to be passed on unprocessed.
  if (code < 0) return pass();

  // Marked input returns before any live state is touched. The synthetic releases sent by
  // release_binding_modifiers therefore don't clear the bits of modifiers the user still holds.
  if (data.extra_info == OWN_INPUT_MARKER) {
    if (!is_release(message)) note_own_press(static_cast<std::uint16_t>(data.vk_code));
    return own_window_in_front() ? 1 : pass();
  }

  const auto vk = static_cast<std::uint16_t>(data.vk_code);
  const std::uint32_t scan = data.scan_code;
  const bool release = is_release(message);
  if (!release) pf::key_trace::mark(pf::key_trace::kHooked);

  {
    auto& word = LIVE_KEYS_DOWN[(vk / 64) % 4];
    const std::uint64_t bit = std::uint64_t{1} << (vk % 64);
    if (release)
      word.fetch_and(~bit, std::memory_order_relaxed);
    else
      word.fetch_or(bit, std::memory_order_relaxed);
  }

  const std::uint8_t live_bit = live_modifier_bit(vk);
  if (live_bit != 0) {
    if (release)
      LIVE_MODIFIERS.fetch_and(static_cast<std::uint8_t>(~live_bit));
    else
      LIVE_MODIFIERS.fetch_or(live_bit);
  }

  // Before anything may swallow it: the scripts' dispatch sees swallowed keys too.
  if (!release && HAS_HOTSTRINGS.load(std::memory_order_relaxed))
    watch_hotstring_key(vk, scan, (data.flags & pf::LLKHF_EXTENDED) != 0);

  // A modifier marked here already counts as up for the program in front, so a repeat let through
  // would press it again there.
  if (live_bit != 0 && (SUPPRESSED_MODIFIER_RELEASES.load() & live_bit) != 0) {
    if (!release) return 1;  // the held key's auto-repeat
    SUPPRESSED_MODIFIER_RELEASES.fetch_and(static_cast<std::uint8_t>(~live_bit));
    // This release also answers the pending key-up of a blocked press of the same key;
    // left set, that bit would swallow some later, unrelated release.
    pending_word(vk).fetch_and(~pending_bit(vk));
    to_channel(vk, scan, true);
    return 1;
  }

  // fetch_and returns the old word, so the bit is tested and cleared in one step and swallows a
  // single release. This comes before the capture and block tests, so it holds even if those have
  // changed since the press.
  if (release && (pending_word(vk).fetch_and(~pending_bit(vk)) & pending_bit(vk)) != 0) {
    to_channel(vk, scan, true);
    return 1;
  }

  const bool capture = CAPTURE_BLOCK_KEYBOARD.load(std::memory_order_relaxed);
  if (!capture && !HAS_KEY_BLOCKS.load(std::memory_order_relaxed) && !HAS_HOTKEY_BLOCKS.load(std::memory_order_relaxed))
    return pass();

  const std::uint8_t live = LIVE_MODIFIERS.load();
  // Ctrl+Alt+Delete, with either side's Ctrl and Alt, goes through ahead of both the capture and
  // the blocks.
  if (vk == VK_DELETE && (live & (LIVE_LCTRL | LIVE_RCTRL)) != 0 && (live & (LIVE_LALT | LIVE_RALT)) != 0)
    return pass();

  if (capture) {
    // The Windows keys and Alt+Tab keep working during a capture but are still reported to the
    // channel. Tab without Alt arrives as an ordinary key message and is swallowed.
    const bool passes = vk == VK_LWIN || vk == VK_RWIN ||
                        (vk == VK_TAB && (message == pf::WM_SYSKEYDOWN || message == pf::WM_SYSKEYUP));
    // A release that reaches this point has no press swallowed by us (those were taken by
    // the pending key-up above): the key went down before the capture, and the program
    // in front must see it come up. Raw input reports it to the capture.
    if (release && !passes) return pass();
    to_channel(vk, scan, release);
    if (passes) return pass();
    // Its release is swallowed too, even after the capture has ended.
    if (!release) pending_word(vk).fetch_or(pending_bit(vk));
    return 1;
  }

  const KeyVerdict verdict = test_blocks(vk, scan);
  switch (verdict.kind) {
    case KeyVerdict::Pass: return pass();
    case KeyVerdict::KeyBlock: to_channel(vk, scan, release); return 1;
    case KeyVerdict::Hotkey:
      to_channel(vk, scan, release);
      // The modifiers may come up before the key, and its release would then no longer match the
      // hotkey, so the press marks it now. For Ctrl+K, code 75 sets bit 11 of word 1, and the
      // release of K is taken by the pending test above.
      if (!release) {
        release_binding_modifiers(verdict.modifiers, verdict.block_key, vk);
        pending_word(vk).fetch_or(pending_bit(vk));
      }
      return 1;
  }
  return pass();
}

pf::LResult mouse_hook_proc(int code, pf::WParam message, const pf::MouseHookData& data) {
  const auto pass = [&] {
    return pf::input().call_next_hook(MOUSE_HOOK.load(std::memory_order_relaxed), code, message, data);
  };
  if (code < 0 || data.extra_info == OWN_INPUT_MARKER) return pass();

  // Clears the mark and tests it in one step; messages other than button releases give 0 and go
  // on.
  if (const std::uint32_t up = button_up_bit(message, data.mouse_data);
      up != 0 && (SUPPRESSED_BUTTON_UPS.fetch_and(~up) & up) != 0)
    return 1;

  // Movement and the wheel stay usable during a capture; the remaining mouse messages are
  // swallowed.
  if (CAPTURE_BLOCK_MOUSE.load(std::memory_order_relaxed) && message != pf::WM_MOUSEMOVE &&
      message != pf::WM_MOUSEWHEEL && message != pf::WM_MOUSEHWHEEL) {
    log::info(kHookProceduresLog, "[mouse-hook] blocking msg=0x{:X} mouseData=0x{:X}", message, data.mouse_data);
    return 1;
  }

  const bool messages = HAS_MOUSE_MESSAGE_BLOCKS.load(std::memory_order_relaxed);
  const bool bindings = HAS_MOUSE_BINDING_BLOCKS.load(std::memory_order_relaxed);
  if (!messages && !bindings) return pass();
  const std::uint32_t raw = raw_button_bit(message, data.mouse_data);
  bool matched = false;
  bool by_message = false;
  {
    SnapshotReadGuard snapshot;
    // A block on the message itself wins over the bindings and marks no release, since press and
    // release are separate messages, each looked up by its own number.
    if (messages && snapshot->has_message(static_cast<std::uint32_t>(message))) {
      by_message = true;
    } else if (bindings && raw != 0) {
      for (const MouseBindingBlock& b : snapshot->mouse_binding_blocks) {
        if (b.button == raw && modifiers_match(b.modifiers, !b.wildcard, 0)) {
          matched = true;
          break;
        }
      }
    }
  }
  if (by_message) return 1;
  if (!matched) return pass();
  // The release must vanish with its press, even if the binding's modifiers are let go first. When
  // `raw` is itself a release, the bit is 0 and nothing is marked.
  if (const std::uint32_t bit = suppress_bit_for_press(raw); bit != 0) SUPPRESSED_BUTTON_UPS.fetch_or(bit);
  return 1;
}

}  // namespace vornic::hooks
