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

PassOutcome play_macro_steps(const records::Macro& macro, const runtime::CancellationToken& token) {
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
    } else if (const auto* mouse = step.mouse_data()) {
      records::MouseEventData data = *mouse;
      data.device_id.reset();
      hooks::send_mouse_input(data);
    }
  }
  return outcome;
}

}  // namespace vornic::core::playback
