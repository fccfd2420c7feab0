// The simulated input pipeline.
//
// An event (a physical key or mouse event injected by a test, or one record of a
// send_input batch) is handled in this order:
//   1. the low-level hook chain, most recently installed first, each procedure on its
//      installing thread's message loop;
//   2. when no hook swallowed it: the key state and the pointer position change, and the
//      program of the foreground window receives it;
//   3. the raw-input stage (keys only when not swallowed; every mouse event).
// Events are handled one at a time in the order they entered. Input synthesised while an
// event is being handled (from inside a hook, say) enters behind it, so it is fed back
// after the current hook call has returned, flagged injected.
//
// Injection calls block until the pipeline is idle again (the event, and everything it
// caused to be synthesised, has passed), and return what the hooks saw. While a thread
// waits here, hook procedures it installed run on it as they would in its message loop.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "platform/input.h"
#include "platform/sim/records.h"
#include "platform/sim/threads.h"

namespace vornic::platform::sim {

struct PhysicalKey {
  std::uint16_t vk = 0;
  bool up = false;
  std::uint16_t scan = 0;        // 0: the layout's scan code for vk
  std::optional<bool> extended;  // unset: from the layout
};

struct PhysicalMouse {
  std::uint32_t message = WM_MOUSEMOVE;
  std::optional<Point> move_to;  // WM_MOUSEMOVE: the new position
  std::uint16_t xbutton = 0;     // WM_XBUTTON*: XBUTTON1 or XBUTTON2
  std::int16_t wheel_delta = 0;  // WM_MOUSEWHEEL / WM_MOUSEHWHEEL
};

class SimInput final : public platform::Input {
 public:
  HookHandle set_keyboard_hook(KeyboardHookProc proc) override;
  HookHandle set_mouse_hook(MouseHookProc proc) override;
  bool unhook(HookHandle hook) override;
  LResult call_next_hook(HookHandle hook, int code, WParam message, const KeyboardHookData& data) override;
  LResult call_next_hook(HookHandle hook, int code, WParam message, const MouseHookData& data) override;
  std::uint32_t send_input(std::span<const InputRecord> inputs) override;
  std::int16_t get_async_key_state(int vk) override;
  bool get_keyboard_state(std::span<std::uint8_t, 256> state) override;
  bool get_cursor_pos(Point& out) override;
  // Holds only the injected physical keys: everything send_input inserts is the process's
  // own. A release comes in order behind what was sent before it. The limit runs on the
  // tick count (set_tick_count).
  void hold_user_keys(int holds, std::chrono::milliseconds limit) override;
  void release_user_keys() override;

  // --- injection (blocking until idle; from inside a hook they only queue) ---
  ProcessedEvent inject_key(PhysicalKey key);
  ProcessedEvent key_down(std::uint16_t vk) { return inject_key({vk, false}); }
  ProcessedEvent key_up(std::uint16_t vk) { return inject_key({vk, true}); }
  void tap(std::uint16_t vk);
  ProcessedEvent inject_mouse(PhysicalMouse mouse);
  ProcessedEvent mouse_move(Point to) { return inject_mouse({WM_MOUSEMOVE, to}); }
  ProcessedEvent mouse_button(std::uint32_t message, std::uint16_t xbutton = 0);
  ProcessedEvent wheel(std::int16_t delta, bool horizontal = false);
  // Queues without waiting.
  void post_key(PhysicalKey key);
  void post_mouse(PhysicalMouse mouse);
  // Until every queued event has passed and every queued window event was delivered.
  bool wait_idle(std::chrono::milliseconds timeout = kDefaultWait);

  // --- what happened ---
  std::vector<SendInputBatch> send_input_log();
  bool wait_for_send_input_batches(std::size_t count, std::chrono::milliseconds timeout = kDefaultWait);
  std::vector<ProcessedEvent> processed();
  std::vector<ReceivedInput> received();  // every program, in order
  std::vector<ReceivedInput> received_by(ProcessId process);
  // The user's keys a hold keeps from the programs now, in order.
  std::vector<ReceivedInput> held_keys();
  std::vector<RawInputRecord> raw_input_log();
  void clear_logs();  // keeps the storage
  // Called on the input processor's thread for every record reaching the raw-input stage.
  void set_raw_input_sink(RawInputSink sink);
  std::size_t hook_count(HookType type);
  std::uint64_t hook_timeouts();

  // --- state and failures ---
  // The next `count` installs of that hook type fail with `error` (count < 0: all).
  void fail_hook(HookType type, ErrorCode error = error_code::kAccessDenied, int count = 1);
  // The next `calls` send_input calls insert at most `max_inserted` records (calls < 0:
  // all; 0 lifts the limit).
  void limit_send_input(std::uint32_t max_inserted, int calls = 1);
  void fail_keyboard_state(bool fail);
  void set_key_state(std::uint16_t vk, bool down, bool toggled = false);
  // Keys and buttons down now (virtual-key codes, ascending).
  std::vector<std::uint16_t> keys_down();
  // Those that were down when the desktop was reset, since the last call: a test that
  // resets at its end still shows what it left down.
  std::vector<std::uint16_t> take_keys_down_at_reset();
  // How long an event waits for a hook's thread to take the call before the hook is
  // skipped, as the platform does with hooks that do not answer.
  void set_hook_timeout(std::chrono::milliseconds timeout);
  void set_tick_count(std::uint32_t ms);
  std::uint32_t tick_count();
  void set_cursor_pos(Point pt);
  // get_cursor_pos fails (as on a desktop the caller may not read) until told otherwise.
  void fail_cursor_pos(bool fail);
  void set_screen_size(Point size);
};

SimInput& input();

}  // namespace vornic::platform::sim
