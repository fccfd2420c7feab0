// Capture of the user's next hotkey: the managed state, the two command bodies, the loop
// task and the capture's state machine (kept apart from the loop so that the order of input
// across channels can be fixed by the caller).
//
// While a capture runs the low-level hooks withhold keyboard and mouse-button input from
// other programs (hooks::CAPTURE_BLOCK_KEYBOARD / CAPTURE_BLOCK_MOUSE). The flags belong to
// the newest capture: each loop takes a generation number when it sets them, and a loop
// that ends only clears them while its generation is still the newest.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "commands/body.h"
#include "hooks/channels.h"
#include "records/binding.h"
#include "records/input.h"
#include "records/key_combo.h"
#include "runtime/async_mutex.h"
#include "runtime/cancellation_token.h"
#include "shell/app.h"

namespace vornic::commands {

inline constexpr const char* kHotkeyModifiers = "hotkey-modifiers";
inline constexpr const char* kHotkeyCaptured = "hotkey-captured";
inline constexpr const char* kHotkeyCaptureCancelled = "hotkey-capture-cancelled";
inline constexpr const char* kHotkeyHidEvent = "hotkey-hid-event";

struct HotkeyCaptureState {
  // The token of the capture loop started last; none while nothing captures.
  std::shared_ptr<runtime::AsyncMutex<std::optional<runtime::CancellationToken>>> cancel_token =
      std::make_shared<runtime::AsyncMutex<std::optional<runtime::CancellationToken>>>();
};

// Cancels the loop started earlier, subscribes to the keyboard, mouse and HID channels and
// spawns a fresh capture_hotkey. Leaves the block flags to the loop. Never fails.
CommandResult<void> start_hotkey_capture(shell::App app, HotkeyCaptureState& capture);
// Cancels the running loop, if any, and unblocks keyboard and mouse at once. Never fails.
CommandResult<void> stop_hotkey_capture(HotkeyCaptureState& capture);

// The loop task: drains what is queued, blocks input, feeds a HotkeyCapture until it ends,
// the token is cancelled or a channel closes, then unblocks (if still the newest capture).
// `generation` is the capture's number, given by start_hotkey_capture in command order.
void capture_hotkey(shell::App app, runtime::CancellationToken token, hooks::Receiver<hooks::RawKeyEvent> keyboard,
                    hooks::Receiver<records::MouseEventData> mouse, hooks::Receiver<hooks::HidReport> hid,
                    std::uint64_t generation);

// Numbers a new capture: from now on it is the newest.
std::uint64_t new_capture_generation();
// Sets both block flags for capture `generation`, when it is still the newest.
bool claim_capture_blocks(std::uint64_t generation);
// Clears both flags and outranks every capture numbered so far (a stop).
void retire_capture_blocks();
// Clears both flags when `generation` is still the newest capture's.
void release_capture_blocks(std::uint64_t generation);
// Gives the mouse back during capture `generation` (first HID report), if still newest.
void release_capture_mouse(std::uint64_t generation);

// Button names by number: "LeftClick" ... "Mouse5", else "Mouse?".
std::string mouse_button_name(std::uint8_t button);

// One capture's state, fed one message at a time in the order the loop takes them.
class HotkeyCapture {
 public:
  using Emit = std::function<void(std::string_view event, const nlohmann::json& payload)>;
  // `generation`: the capture's claim on the block flags (for the first HID report).
  HotkeyCapture(Emit emit, std::uint64_t generation);

  // Each returns true once the capture has ended (delivered or cancelled by Escape).
  bool on_key(const hooks::RawKeyEvent& key);
  bool on_mouse(const records::MouseEventData& mouse);
  void on_hid(const hooks::HidReport& report);

  const std::optional<records::StructuredHotkeyBindingData>& best_binding() const { return best_binding_; }

 private:
  records::StructuredHotkeyBindingData keyboard_binding(const hooks::RawKeyEvent& key) const;
  records::StructuredHotkeyBindingData mouse_binding(const records::MouseEventData& mouse,
                                                     const std::string& name) const;
  records::HeldModifiers held_modifier_data() const;
  void emit_live_display() const;
  void deliver(const records::StructuredHotkeyBindingData& binding) const;
  std::size_t held_size() const { return held_keys_.size() + held_buttons_.size(); }

  Emit emit_;
  std::uint64_t generation_;
  std::unordered_set<std::uint16_t> held_keys_;
  std::unordered_set<std::uint8_t> held_buttons_;
  std::unordered_map<std::uint16_t, hooks::RawKeyEvent> held_modifiers_;
  std::optional<records::StructuredHotkeyBindingData> best_binding_;
  std::size_t largest_size_ = 0;
  bool pressed_seen_ = false;
  bool escape_seen_ = false;
  bool hid_seen_ = false;
};

}  // namespace vornic::commands
