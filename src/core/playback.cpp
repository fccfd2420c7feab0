#include "core/playback.h"

#include <chrono>
#include <cstdint>
#include <variant>

#include "hooks/hook_procedures.h"
#include "hooks/input_blocker.h"
#include "hooks/input_synthesis.h"
#include "hooks/live_modifiers.h"
#include "platform/input.h"
#include "platform/keyboard_layout.h"
#include "runtime/sleep.h"
#include "shell/log.h"

namespace vornic::core::playback {

namespace {
constexpr std::string_view kTarget = "vornic::core::keystroke";
// How long a play's end waits for its presses of the user's modifiers to come back.
constexpr std::chrono::milliseconds kGivenBackWait{500};
}  // namespace

namespace {
constexpr std::uint32_t kButtonDownBits = 0x001 | 0x004 | 0x010 | 0x040 | 0x100;  // each "up" bit is twice it
}

void HeldInput::note_key(const hooks::KeyInput& key) {
  auto same = [&](const hooks::KeyInput& k) { return k.virtual_key == key.virtual_key; };
  std::erase_if(keys_, same);
  if ((key.flags & records::KEY_FLAG_RELEASED) == 0) keys_.push_back(key);
}

void HeldInput::note_mouse(const records::MouseEventData& mouse) {
  const std::uint32_t flags = mouse.button_flags;
  buttons_ |= flags & kButtonDownBits;
  buttons_ &= ~((flags >> 1) & kButtonDownBits);
}

void HeldInput::release_all() {
  if (!keys_.empty()) {
    std::vector<hooks::KeyInput> ups;
    ups.reserve(keys_.size());
    for (auto k = keys_.rbegin(); k != keys_.rend(); ++k)
      ups.push_back(
          {k->scan_code, k->virtual_key, (k->flags & records::KEY_FLAG_EXTENDED) | records::KEY_FLAG_RELEASED});
    hooks::send_key_inputs(ups);
    keys_.clear();
  }
  for (std::uint32_t bit = 0x001; bit <= 0x100; bit <<= 2) {
    if ((buttons_ & bit) == 0) continue;
    records::MouseEventData up;
    up.button_flags = bit << 1;
    hooks::send_mouse_input(up);
  }
  buttons_ = 0;
}

namespace {

// The modifier keys of `bits`, each pressed or released, in the order of MODIFIER_KEYS.
void send_modifiers(std::uint8_t bits, bool release) {
  std::vector<hooks::KeyInput> batch;
  for (const hooks::ModifierKeyRow& row : hooks::MODIFIER_KEYS) {
    if ((bits & row.live_bit) == 0) continue;
    const auto scan = platform::keyboard_layout().map_virtual_key(row.vk, platform::MAPVK_VK_TO_VSC);
    std::uint32_t flags = row.extended ? records::KEY_FLAG_EXTENDED : 0;
    if (release) flags |= records::KEY_FLAG_RELEASED;
    batch.push_back({scan, row.vk, flags});
  }
  hooks::send_key_inputs(batch);
}

}  // namespace

std::uint8_t lift_user_modifiers() {
  // Only keys down for the desktop too: a release of a key it counts as up is not sent.
  std::uint8_t held = 0;
  const std::uint8_t live = hooks::LIVE_MODIFIERS.load();
  for (const hooks::ModifierKeyRow& row : hooks::MODIFIER_KEYS)
    if ((live & row.live_bit) != 0 && (platform::input().get_async_key_state(row.vk) & 0x8000) != 0)
      held |= row.live_bit;
  if (held != 0) send_modifiers(held, true);
  // Read after the key state: the hook marks a release it sent before the release can have
  // reached that state, so a key is counted one way or the other, however far the release
  // has got by now.
  const std::uint8_t released_by_the_hotkey = live & hooks::SUPPRESSED_MODIFIER_RELEASES.load();
  return held | released_by_the_hotkey;
}

void restore_user_modifiers(std::uint8_t lifted) {
  const std::uint8_t still = lifted & hooks::LIVE_MODIFIERS.load();
  if (still == 0) return;
  hooks::SUPPRESSED_MODIFIER_RELEASES.fetch_and(static_cast<std::uint8_t>(~still));
  // Without the hook no press comes back to tell.
  const bool answered = hooks::KEYBOARD_HOOK.load() != 0;
  if (answered) hooks::expect_given_back(still);
  send_modifiers(still, false);
  if (!answered) return;
  // A user who let go just before our press would be left with the key down for good.
  if (const std::uint8_t unheld = hooks::given_back_unheld(still, kGivenBackWait); unheld != 0)
    send_modifiers(unheld, true);
}

PassState continue_pass(const records::Macro& macro, const runtime::CancellationToken& token, PassCursor& cursor,
                        runtime::Clock& clk, HeldInput* held, std::size_t max_steps) {
  if (!macro.content) return PassState::Ended;
  std::size_t sent = 0;
  // Each step is due at the previous step's due time plus its delay, so the time spent
  // sending and waking never adds up over a long macro; a step already late starts at once.
  if (!cursor.started) {
    cursor.started = true;
    cursor.due = clk.now();
  }
  const std::vector<records::InputEvent>& steps = *macro.content;
  while (cursor.next < steps.size()) {
    const records::InputEvent& step = steps[cursor.next];
    if (sent == max_steps) return PassState::Paused;
    if (!cursor.waited_for_next) {
      if (token.is_cancelled()) return PassState::Ended;
      if (step.event_type() == records::InputEventType::Hid) {
        log::warn(kTarget, "HID playback not implemented");
        ++sent;
        ++cursor.next;
        continue;
      }
      if (step.delay > 0) {
        // The step's wait is part of the macro's timing: a stop takes effect after it.
        // Unsigned, so the largest delays saturate instead of wrapping to no wait.
        cursor.due = runtime::saturating_add(cursor.due, std::chrono::duration<std::uint64_t, std::milli>(step.delay));
        cursor.outcome.waited = true;
        if (clk.now() < cursor.due) {
          cursor.waited_for_next = true;
          return PassState::Waiting;
        }
      }
    }
    cursor.waited_for_next = false;
    if (token.is_cancelled()) return PassState::Ended;
    if (const auto* key = step.key()) {
      const hooks::KeyInput input{key->scan_code, key->virtual_key, key->flags};
      hooks::send_key_inputs({&input, 1});
      if (held) held->note_key(input);
    } else if (const auto* mouse = step.mouse_data()) {
      records::MouseEventData data = *mouse;
      data.device_id.reset();
      hooks::send_mouse_input(data);
      if (held) held->note_mouse(data);
    }
    ++sent;
    ++cursor.next;
  }
  return PassState::Ended;
}

PassOutcome play_macro_steps(const records::Macro& macro, const runtime::CancellationToken& token, HeldInput* held) {
  auto clk = runtime::clock();
  PassCursor cursor;
  while (continue_pass(macro, token, cursor, *clk, held) == PassState::Waiting) runtime::sleep_until(*clk, cursor.due);
  return cursor.outcome;
}

}  // namespace vornic::core::playback
