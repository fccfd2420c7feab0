#include "core/playback.h"

#include <chrono>
#include <cstdint>
#include <variant>

#include "hooks/input_synthesis.h"
#include "runtime/sleep.h"
#include "shell/log.h"

namespace vornic::core::playback {

namespace {
constexpr std::string_view kTarget = "vornic::core::keystroke";
}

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
      ups.push_back({k->scan_code, k->virtual_key, (k->flags & records::KEY_FLAG_EXTENDED) | records::KEY_FLAG_RELEASED});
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

PassOutcome play_macro_steps(const records::Macro& macro, const runtime::CancellationToken& token,
                             HeldInput* held) {
  PassOutcome outcome;
  if (!macro.content) return outcome;
  // Each step is due at the previous step's due time plus its delay, so the time spent
  // sending and waking never adds up over a long macro; a step already late starts at once.
  auto clk = runtime::clock();
  runtime::TimePoint due = clk->now();
  for (const records::InputEvent& step : *macro.content) {
    if (token.is_cancelled()) break;
    if (step.event_type() == records::InputEventType::Hid) {
      log::warn(kTarget, "HID playback not implemented");
      continue;
    }
    if (step.delay > 0) {
      // The step's wait is part of the macro's timing: a stop takes effect after it.
      // Unsigned, so the largest delays saturate instead of wrapping to no wait.
      due = runtime::saturating_add(due, std::chrono::duration<std::uint64_t, std::milli>(step.delay));
      runtime::sleep_until(*clk, due);
      outcome.waited = true;
    }
    if (token.is_cancelled()) break;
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
  }
  return outcome;
}

}  // namespace vornic::core::playback
