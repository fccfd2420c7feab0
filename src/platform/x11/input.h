// Keyboard and mouse input on an X11 display.
//
// Capture: XInput 2 raw events of every slave device, selected on the root window of a
// connection of its own and read by the thread "x11-input". Each event is handed to the
// hook procedures, those installed to run where the input is read on "x11-input" itself,
// the others on their installing threads (as the platform runs them, while those threads
// wait for messages), then, unless a procedure swallowed it, to the raw-input stage. Raw
// events only observe: the keys and buttons the core blocks are also grabbed (passive grabs
// on the root window), so the focused program never sees them; a grabbed event the hooks
// let through is replayed to it. A grab that a swallowed press activated stays until that
// key's release and takes every event of the device meanwhile (raw ones are held back from
// us too): its release goes to the hooks from the grab, and anything else it takes that the
// hooks let through (the user's other keys, our own synthesised input) ends the grab and is
// sent again, so the program in front still gets it.
//
// Synthesis: XTest on a second connection, one flush per batch. Our own input is told
// from the user's by a ledger: every key, button and motion we send is written down
// before it is sent, and the raw event that comes back from the core XTest devices and
// matches the oldest such entry carries the batch's extra information (the core's
// marker) to the hooks and the raw-input stage. Anything else, other programs' XTest
// input included, is the user's. A character no key types as things stand (none in the
// layout, or its key held down) is typed on a spare key code bound to its symbol; the
// bindings are kept for the characters that come next and undone once typing has paused.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/x11/key_table.h"

namespace vornic::platform::x11 {

// One keyboard or mouse record for the raw-input stage, with the device it came from.
struct RawRecord {
  bool is_key = true;
  int device = 0;  // XInput 2 slave device id
  // keyboard
  std::uint16_t make_code = 0;
  std::uint16_t key_flags = 0;  // break bit, E0 bit
  std::uint16_t vkey = 0;       // generic for the modifiers, as the original reports
  std::uint32_t message = 0;
  // mouse
  std::uint16_t button_flags = 0;
  std::uint16_t button_data = 0;
  std::int32_t last_x = 0;
  std::int32_t last_y = 0;
  std::uint32_t extra_information = 0;
};
using RawRecordSink = std::function<void(const RawRecord&)>;

// A slave device, as the raw-input listing shows it.
struct DeviceEntry {
  int id = 0;
  bool keyboard = false;
  std::string name;
};

using LogFn = std::function<void(bool error, const std::string& text)>;

// A key or button event as the capture thread reads it: raw, or delivered by a grab of ours.
struct CapturedEvent {
  bool raw = true;
  bool key = true;
  int detail = 0;  // key code or button
  bool press = true;
  unsigned long time = 0;    // server time
  unsigned long serial = 0;  // of a grabbed event: the last request the server had taken
  int source = 0;            // slave device id
};

class X11Input final : public platform::Input {
 public:
  // Opens both connections and starts the capture thread; null (with `why`) when the
  // display cannot be opened or lacks XInput 2.2 or XTest.
  static std::unique_ptr<X11Input> open(const std::string& display, LogFn log, std::string* why);
  ~X11Input() override;

  HookHandle set_keyboard_hook(KeyboardHookProc proc) override;
  HookHandle set_mouse_hook(MouseHookProc proc) override;
  HookHandle set_keyboard_hook(KeyboardHookProc proc, HookRuns runs) override;
  HookHandle set_mouse_hook(MouseHookProc proc, HookRuns runs) override;
  bool unhook(HookHandle hook) override;
  LResult call_next_hook(HookHandle hook, int code, WParam message, const KeyboardHookData& data) override;
  LResult call_next_hook(HookHandle hook, int code, WParam message, const MouseHookData& data) override;
  std::uint32_t send_input(std::span<const InputRecord> inputs) override;
  std::int16_t get_async_key_state(int vk) override;
  bool get_keyboard_state(std::span<std::uint8_t, 256> state) override;
  bool get_cursor_pos(Point& out) override;
  void set_blocked_input(const BlockedInput& blocks) override;
  // Their presses are grabbed, so that the keyboard waits for the hooks behind them.
  void set_watched_keys(const std::vector<std::uint16_t>& vks) override;
  void hold_user_keys(int holds, std::chrono::milliseconds limit) override;
  void release_user_keys() override;

  // The key table of the current layout (rebuilt when the layout changes).
  std::shared_ptr<const KeyTable> key_table() const;
  // Whether a device holds the key down, as its raw events last said (the user's keys,
  // swallowed or not, and our own).
  bool key_held(std::uint8_t keycode) const;
  // Where records that passed the hooks go (the raw-input backend).
  void set_raw_record_sink(RawRecordSink sink);
  std::vector<DeviceEntry> devices() const;

  // Until the capture is selected and the grabs of the last blocker change are in place.
  bool wait_settled(std::chrono::milliseconds timeout);
  // Hands `events` to the capture thread, in this order, as if the server had sent them, and
  // waits until it has taken them: an interleaving the server makes only under load, on purpose.
  bool feed(std::vector<CapturedEvent> events, std::chrono::milliseconds timeout);
  // Whether the capture thread still reads events (false once the connection is lost).
  bool capturing() const;
  // Ends the capture: every grab is released, the thread joined. Idempotent.
  void stop();

  struct Impl;

 private:
  explicit X11Input(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vornic::platform::x11
