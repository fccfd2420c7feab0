// Keyboard and mouse input: the low-level hook chain, synthesised input and the
// asynchronous key state.
//
// A low-level hook is installed on the calling thread and its procedure runs on that
// thread, only while the thread waits for messages. Hooks are called most recently
// installed first; a procedure passes an event on by returning what call_next_hook
// returns, and swallows it by returning non-zero. A backend that reads the input on a
// thread of its own may run a procedure installed with HookRuns::kWhereInputIsRead there,
// so that no event waits for the owner to wake and answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/types.h"

namespace vornic::platform {

// Window messages of key and mouse events, as the hooks receive them in wParam.
inline constexpr std::uint32_t WM_KEYDOWN = 0x0100;
inline constexpr std::uint32_t WM_KEYUP = 0x0101;
inline constexpr std::uint32_t WM_SYSKEYDOWN = 0x0104;
inline constexpr std::uint32_t WM_SYSKEYUP = 0x0105;
inline constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x0203;
inline constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
inline constexpr std::uint32_t WM_RBUTTONDBLCLK = 0x0206;
inline constexpr std::uint32_t WM_MBUTTONDOWN = 0x0207;
inline constexpr std::uint32_t WM_MBUTTONUP = 0x0208;
inline constexpr std::uint32_t WM_MBUTTONDBLCLK = 0x0209;
inline constexpr std::uint32_t WM_MOUSEWHEEL = 0x020A;
inline constexpr std::uint32_t WM_XBUTTONDOWN = 0x020B;
inline constexpr std::uint32_t WM_XBUTTONUP = 0x020C;
inline constexpr std::uint32_t WM_XBUTTONDBLCLK = 0x020D;
inline constexpr std::uint32_t WM_MOUSEHWHEEL = 0x020E;

// Hook codes.
inline constexpr int HC_ACTION = 0;

// Flags of a keyboard hook record.
inline constexpr std::uint32_t LLKHF_EXTENDED = 0x01;
inline constexpr std::uint32_t LLKHF_LOWER_IL_INJECTED = 0x02;
inline constexpr std::uint32_t LLKHF_INJECTED = 0x10;
inline constexpr std::uint32_t LLKHF_ALTDOWN = 0x20;
inline constexpr std::uint32_t LLKHF_UP = 0x80;
// Flags of a mouse hook record.
inline constexpr std::uint32_t LLMHF_INJECTED = 0x01;
inline constexpr std::uint32_t LLMHF_LOWER_IL_INJECTED = 0x02;

// X buttons, in the high word of a mouse record's mouse_data.
inline constexpr std::uint16_t XBUTTON1 = 0x0001;
inline constexpr std::uint16_t XBUTTON2 = 0x0002;
inline constexpr int WHEEL_DELTA = 120;

// What a keyboard hook procedure is given for one key event.
struct KeyboardHookData {
  std::uint32_t vk_code = 0;  // side-specific for modifiers (VK_LSHIFT, never VK_SHIFT)
  std::uint32_t scan_code = 0;
  std::uint32_t flags = 0;  // LLKHF_*
  std::uint32_t time = 0;   // milliseconds of the platform tick count
  std::uint64_t extra_info = 0;
};

// What a mouse hook procedure is given for one mouse event.
struct MouseHookData {
  Point pt;                      // screen position of the pointer
  std::uint32_t mouse_data = 0;  // high word: wheel delta (signed) or X button
  std::uint32_t flags = 0;       // LLMHF_*
  std::uint32_t time = 0;
  std::uint64_t extra_info = 0;
};

// The high word of mouse_data, as the signed value wheel records carry.
constexpr std::int16_t mouse_data_high(std::uint32_t mouse_data) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(mouse_data >> 16));
}

using KeyboardHookProc = std::function<LResult(int code, WParam message, const KeyboardHookData& data)>;
using MouseHookProc = std::function<LResult(int code, WParam message, const MouseHookData& data)>;

enum class HookType : int { KeyboardLowLevel = 13, MouseLowLevel = 14 };

// Where a hook procedure runs: on its owner while the owner waits for messages, or, for a
// procedure that never waits and needs nothing of its owner's thread, wherever the backend
// runs the chain (its input thread, or the thread of the hook that called the rest). Such a
// hook is removed by unhook only: its thread unhooks it before it ends.
enum class HookRuns { kOnOwner, kWhereInputIsRead };

// Synthesised input records.
inline constexpr std::uint32_t INPUT_MOUSE = 0;
inline constexpr std::uint32_t INPUT_KEYBOARD = 1;
inline constexpr std::uint32_t INPUT_HARDWARE = 2;

inline constexpr std::uint32_t KEYEVENTF_EXTENDEDKEY = 0x0001;
inline constexpr std::uint32_t KEYEVENTF_KEYUP = 0x0002;
inline constexpr std::uint32_t KEYEVENTF_UNICODE = 0x0004;
inline constexpr std::uint32_t KEYEVENTF_SCANCODE = 0x0008;

inline constexpr std::uint32_t MOUSEEVENTF_MOVE = 0x0001;
inline constexpr std::uint32_t MOUSEEVENTF_LEFTDOWN = 0x0002;
inline constexpr std::uint32_t MOUSEEVENTF_LEFTUP = 0x0004;
inline constexpr std::uint32_t MOUSEEVENTF_RIGHTDOWN = 0x0008;
inline constexpr std::uint32_t MOUSEEVENTF_RIGHTUP = 0x0010;
inline constexpr std::uint32_t MOUSEEVENTF_MIDDLEDOWN = 0x0020;
inline constexpr std::uint32_t MOUSEEVENTF_MIDDLEUP = 0x0040;
inline constexpr std::uint32_t MOUSEEVENTF_XDOWN = 0x0080;
inline constexpr std::uint32_t MOUSEEVENTF_XUP = 0x0100;
inline constexpr std::uint32_t MOUSEEVENTF_WHEEL = 0x0800;
inline constexpr std::uint32_t MOUSEEVENTF_HWHEEL = 0x1000;
inline constexpr std::uint32_t MOUSEEVENTF_VIRTUALDESK = 0x4000;
inline constexpr std::uint32_t MOUSEEVENTF_ABSOLUTE = 0x8000;

struct KeyboardInput {
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;  // KEYEVENTF_*
  std::uint32_t time = 0;   // 0 = stamped by the platform
  std::uint64_t extra_info = 0;
};

struct MouseInput {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::uint32_t mouse_data = 0;  // wheel delta (signed) or XBUTTON1/XBUTTON2
  std::uint32_t flags = 0;       // MOUSEEVENTF_*
  std::uint32_t time = 0;
  std::uint64_t extra_info = 0;
};

// One synthesised input, laid out as the platform's 40-byte record.
struct InputRecord {
  std::uint32_t type = INPUT_KEYBOARD;
  union {
    KeyboardInput ki;
    MouseInput mi;
  };

  InputRecord() : ki() {}
  static InputRecord keyboard(KeyboardInput k) {
    InputRecord r;
    r.type = INPUT_KEYBOARD;
    r.ki = k;
    return r;
  }
  static InputRecord mouse(MouseInput m) {
    InputRecord r;
    r.type = INPUT_MOUSE;
    r.mi = m;
    return r;
  }
  std::uint64_t extra_info() const { return type == INPUT_MOUSE ? mi.extra_info : ki.extra_info; }
};
static_assert(sizeof(InputRecord) == 40, "the synthesised-input record is 40 bytes");

// What the core blocks, for backends whose hook procedures see an event only beside the
// program in front, never before it: they must keep these keys and buttons from that
// program ahead of time. The hook procedures still decide every event.
struct BlockedInput {
  struct Key {
    std::uint16_t vk = 0;
    std::uint32_t scan = 0;
    bool operator==(const Key&) const = default;
  };
  struct Hotkey {
    std::uint16_t vk = 0;
    std::uint16_t modifiers = 0;  // bits 0-3 Ctrl, Shift, Alt, Win; 4-11 their left and right keys
    bool operator==(const Hotkey&) const = default;
  };
  struct Button {
    std::uint32_t raw_bit = 0;  // the raw-input bit of its press (0x1 left, 0x4 right ...)
    std::uint16_t modifiers = 0;
    bool any_modifiers = false;
    bool operator==(const Button&) const = default;
  };
  std::vector<Key> keys;
  std::vector<Hotkey> hotkeys;
  std::vector<std::uint32_t> mouse_messages;  // WM_* numbers
  std::vector<Button> buttons;
  bool operator==(const BlockedInput&) const = default;
};

class Input {
 public:
  virtual ~Input() = default;

  // Installs a global low-level hook owned by the calling thread. Returns 0 on failure
  // (last_error() tells why). A thread's hooks go away when it ends.
  virtual HookHandle set_keyboard_hook(KeyboardHookProc proc) = 0;
  virtual HookHandle set_mouse_hook(MouseHookProc proc) = 0;
  // Backends that run every procedure on its owner take kWhereInputIsRead as kOnOwner.
  virtual HookHandle set_keyboard_hook(KeyboardHookProc proc, HookRuns runs) {
    (void)runs;
    return set_keyboard_hook(std::move(proc));
  }
  virtual HookHandle set_mouse_hook(MouseHookProc proc, HookRuns runs) {
    (void)runs;
    return set_mouse_hook(std::move(proc));
  }
  virtual bool unhook(HookHandle hook) = 0;
  // From inside a hook procedure: passes the event to the rest of the chain and returns
  // its verdict (0 = pass). Outside a procedure it returns 0.
  virtual LResult call_next_hook(HookHandle hook, int code, WParam message, const KeyboardHookData& data) = 0;
  virtual LResult call_next_hook(HookHandle hook, int code, WParam message, const MouseHookData& data) = 0;

  // Inserts the records into the input stream as one uninterrupted sequence. Returns how
  // many were inserted (0 on failure, last_error() tells why). The inserted events pass
  // the hooks later, flagged injected, never from inside the current hook call.
  virtual std::uint32_t send_input(std::span<const InputRecord> inputs) = 0;

  // Bit 15 set while the key (or mouse button VK_LBUTTON...) is down.
  virtual std::int16_t get_async_key_state(int vk) = 0;
  // 256 bytes: 0x80 down, 0x01 toggled (lock keys). False on failure.
  virtual bool get_keyboard_state(std::span<std::uint8_t, 256> state) = 0;
  virtual bool get_cursor_pos(Point& out) = 0;

  // Told after every change of what the core blocks; backends whose hooks can swallow
  // events themselves need nothing of it.
  virtual void set_blocked_input(const BlockedInput& blocks) { (void)blocks; }

  // The keys whose presses may complete a hotstring (virtual keys), told after every change:
  // a backend whose hooks hear of a key only once the program in front has it makes each
  // such press wait for the hooks, so that a hold it asks for starts right behind it.
  virtual void set_watched_keys(const std::vector<std::uint16_t>& vks) { (void)vks; }
  // From inside a keyboard hook procedure: from the next key event on, the user's keys (not
  // the input this process sends) are held back from the program in front until
  // release_user_keys has been called `holds` times, or `limit` has passed since the last
  // hold began; then each reaches the program once, in the order typed. The release of a
  // key whose press reached the program before the hold goes to it at once. The hooks and
  // raw input have every key as it comes. Holds add up.
  virtual void hold_user_keys(int holds, std::chrono::milliseconds limit) {
    (void)holds;
    (void)limit;
  }
  // Ends one hold, once every input this process has sent before it has reached the program.
  virtual void release_user_keys() {}
};

Input& input();
void set_input_backend(Input* backend);

}  // namespace vornic::platform
