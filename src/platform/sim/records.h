// What the simulated desktop records for tests to read.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/types.h"

namespace vornic::platform::sim {

// One send_input call, in call order.
struct SendInputBatch {
  ThreadId thread = 0;
  std::vector<InputRecord> inputs;               // as the caller gave them
  std::uint32_t inserted = 0;                    // what send_input returned
  bool from_hook = false;                        // called from inside a hook procedure
  std::chrono::steady_clock::time_point sent{};  // real time of the call (for benchmarks)
};

enum class EventKind { Key, Mouse };

// One event that passed the hook stage, in the order processed.
struct ProcessedEvent {
  std::uint64_t seq = 0;  // 0 = the injection did not complete
  EventKind kind = EventKind::Key;
  std::uint32_t message = 0;  // WM_KEYDOWN ... / WM_MOUSEMOVE ...
  KeyboardHookData key;       // as the keyboard hooks saw it
  MouseHookData mouse;        // as the mouse hooks saw it
  bool injected = false;
  bool swallowed = false;
};

// What a program received: an event that no hook swallowed, delivered to the program of
// the window that was in front at that moment.
struct ReceivedInput {
  ProcessId process = 0;  // 0 when no window was in front
  WindowHandle window;
  EventKind kind = EventKind::Key;
  std::uint32_t message = 0;
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;  // LLKHF_* / LLMHF_*
  Point pt;
  std::uint32_t mouse_data = 0;
  std::uint64_t extra_info = 0;
  bool injected() const { return (flags & (kind == EventKind::Key ? LLKHF_INJECTED : LLMHF_INJECTED)) != 0; }
};

// Raw-input flags and button bits, as raw-input records carry them.
inline constexpr std::uint16_t RI_KEY_BREAK = 0x01;
inline constexpr std::uint16_t RI_KEY_E0 = 0x02;
inline constexpr std::uint16_t MOUSE_MOVE_ABSOLUTE = 0x01;
inline constexpr std::uint16_t MOUSE_VIRTUAL_DESKTOP = 0x02;
inline constexpr std::uint16_t RI_MOUSE_LEFT_BUTTON_DOWN = 0x0001;
inline constexpr std::uint16_t RI_MOUSE_LEFT_BUTTON_UP = 0x0002;
inline constexpr std::uint16_t RI_MOUSE_RIGHT_BUTTON_DOWN = 0x0004;
inline constexpr std::uint16_t RI_MOUSE_RIGHT_BUTTON_UP = 0x0008;
inline constexpr std::uint16_t RI_MOUSE_MIDDLE_BUTTON_DOWN = 0x0010;
inline constexpr std::uint16_t RI_MOUSE_MIDDLE_BUTTON_UP = 0x0020;
inline constexpr std::uint16_t RI_MOUSE_BUTTON_4_DOWN = 0x0040;
inline constexpr std::uint16_t RI_MOUSE_BUTTON_4_UP = 0x0080;
inline constexpr std::uint16_t RI_MOUSE_BUTTON_5_DOWN = 0x0100;
inline constexpr std::uint16_t RI_MOUSE_BUTTON_5_UP = 0x0200;
inline constexpr std::uint16_t RI_MOUSE_WHEEL = 0x0400;
inline constexpr std::uint16_t RI_MOUSE_HWHEEL = 0x0800;

// The raw-input stage: what raw input is given for an event after the hook stage. A key
// that a hook swallowed never gets here; every mouse event does, swallowed or not.
struct RawInputRecord {
  EventKind kind = EventKind::Key;
  bool swallowed_by_hook = false;
  // keyboard
  std::uint16_t make_code = 0;
  std::uint16_t key_flags = 0;  // RI_KEY_*
  std::uint16_t vkey = 0;       // generic for modifiers (VK_SHIFT ...), as raw input reports
  std::uint32_t message = 0;
  // mouse
  std::uint16_t mouse_flags = 0;   // MOUSE_MOVE_ABSOLUTE ...
  std::uint16_t button_flags = 0;  // RI_MOUSE_*
  std::uint16_t button_data = 0;   // wheel delta as an unsigned 16-bit value
  std::int32_t last_x = 0;
  std::int32_t last_y = 0;
  std::uint32_t extra_information = 0;  // the low 32 bits of the event's extra info
};
using RawInputSink = std::function<void(const RawInputRecord&)>;

// One call of the window functions whose effects tests check, in call order.
struct WindowCall {
  // "ShowWindow", "SetForegroundWindow", "BringWindowToTop", "AttachThreadInput", "SetWindowPos"
  std::string function;
  ThreadId caller = 0;
  WindowHandle window;    // null for AttachThreadInput
  std::int64_t arg = 0;   // ShowWindow: the command; AttachThreadInput: 1 attach, 0 detach; SetWindowPos: flags
  ThreadId thread_a = 0;  // AttachThreadInput: attach
  ThreadId thread_b = 0;  // AttachThreadInput: attach_to
  bool result = false;
};

}  // namespace vornic::platform::sim
