#include "commands/recording.h"

#include <chrono>
#include <string>
#include <utility>

#include "records/input.h"
#include "runtime/clock.h"
#include "runtime/select.h"
#include "runtime/task.h"
#include "shell/log.h"

namespace vornic::commands {

namespace {

constexpr const char* kRecordingLog = "vornic::commands::input";

std::optional<runtime::CancellationToken> take_recording_token(RecordingState& recording) {
  auto slot = recording.cancel_token->lock();
  return std::exchange(*slot, std::nullopt);
}

}  // namespace

std::uint64_t recorded_delay_ms(const std::optional<runtime::TimePoint>& previous, runtime::TimePoint now) {
  if (!previous || now < *previous) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - *previous).count());
}

records::InputEvent recorded_key_step(const hooks::RawKeyEvent& key, std::uint64_t delay) {
  records::KeyEventData data;
  data.scan_code = key.scan_code;
  data.virtual_key = key.virtual_key;
  data.flags = key.flags;
  data.delay = 0;  // the step's own delay carries the timing
  data.device_id = key.device_id;
  return records::InputEvent::keyboard(std::move(data), delay);
}

CommandResult<void> start_recording(shell::App app, RecordingState& recording) {
  runtime::CancellationToken token;
  {
    // Take, cancel and store under one hold: two starts in a row must not both find the
    // slot empty and leave two recorders running, one of them out of every stop's reach.
    auto slot = recording.cancel_token->lock();
    if (*slot) slot->value().cancel();
    *slot = token.clone();
  }
  auto keyboard = hooks::subscribe_keyboard();
  auto mouse = hooks::subscribe_mouse();
  runtime::spawn([app = std::move(app), token = std::move(token), keyboard = std::move(keyboard),
                  mouse = std::move(mouse)]() mutable {
    record_input(std::move(app), std::move(token), std::move(keyboard), std::move(mouse));
  }).detach();
  return {};
}

CommandResult<void> stop_recording(RecordingState& recording) {
  if (auto token = take_recording_token(recording)) token->cancel();
  return {};
}

void record_input(shell::App app, runtime::CancellationToken token, hooks::Receiver<hooks::RawKeyEvent> keyboard,
                  hooks::Receiver<records::MouseEventData> mouse) {
  std::optional<runtime::TimePoint> last_event_time;
  auto emit_step = [&](const records::InputEvent& step) {
    // Sent as text so the members keep their declared order. A failed emit loses the step.
    (void)app.backend().emit("", kRecordedEvent, records::to_text(step));
  };
  auto next_delay = [&] {
    const auto now = runtime::now();
    const auto delay = recorded_delay_ms(last_event_time, now);
    last_event_time = now;
    return delay;
  };

  for (;;) {
    auto turn = runtime::select(token, keyboard, mouse);
    if (turn.cancelled()) return;
    if (turn.is<0>()) {
      auto& r = turn.get<0>();
      if (r.is_closed()) return;
      if (r.is_lagged()) {
        log::warn(kRecordingLog, "[recording] keyboard channel lagged by {}", r.lagged_count());
        continue;
      }
      // A stop or restart may have come while this message waited: the old task must not
      // send a step the new one (or nobody) should own.
      if (token.is_cancelled()) return;
      emit_step(recorded_key_step(r.value(), next_delay()));
    } else {
      auto& r = turn.get<1>();
      if (r.is_closed()) return;
      if (r.is_lagged()) {
        log::warn(kRecordingLog, "[recording] mouse channel lagged by {}", r.lagged_count());
        continue;
      }
      records::MouseEventData& event = r.value();
      if (event.button_flags == 0) continue;  // pure movement: no step, time base kept
      if (token.is_cancelled()) return;
      emit_step(records::InputEvent::mouse(std::move(event), next_delay()));
    }
  }
}

}  // namespace vornic::commands
