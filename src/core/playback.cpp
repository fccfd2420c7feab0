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
  for (const records::InputEvent& step : *macro.content) {
    if (token.is_cancelled()) break;
    if (step.event_type() == records::InputEventType::Hid) {
      log::warn(kTarget, "HID playback not implemented");
      continue;
    }
    if (step.delay > 0) {
      // The step's wait is part of the macro's timing: a stop takes effect after it.
      // Unsigned, so the largest delays saturate instead of wrapping to no wait.
      runtime::sleep_for(std::chrono::duration<std::uint64_t, std::milli>(step.delay));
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
