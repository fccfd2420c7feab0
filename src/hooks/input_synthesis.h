// Input synthesis: the system's own keyboard and mouse input, sent through the
// platform's input stream. Every record carries OWN_INPUT_MARKER so that the hooks and
// the raw-input parser can tell it from the user's input. Nothing here takes a lock; the
// only state is a thread's observer of what it sends. Failures are logged (target
// vornic::hooks::input_manager) and ignored.
//
// The combination operations `KeyCombo::hold`, `release` and `press` (records/key_combo.h)
// are defined here as well.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "records/input.h"

namespace vornic::hooks {

// Written, zero-extended, into the extra-information field of every synthesised record.
inline constexpr std::uint32_t OWN_INPUT_MARKER = 0x51564E4C;  // "QVNL"

// One key transition to synthesise.
struct KeyInput {
  std::uint32_t scan_code = 0;  // only the low 16 bits are sent
  std::uint16_t virtual_key = 0;
  std::uint32_t flags = 0;  // bit 0 extended, bit 7 released; no other bit is read

  bool operator==(const KeyInput&) const = default;
};

// Sends the whole list as one uninterrupted batch, in order. An empty list sends nothing.
void send_key_inputs(std::span<const KeyInput> inputs);

// Sends one mouse report (raw-input button bits, wheel delta, movement). The pointer
// moves only for a pure movement (`button_flags` 0) or when `mouse_flags` is not 0.
void send_mouse_input(const records::MouseEventData& event);

// Hears of every key and mouse input its thread sends, so that a run (a script's) can let go
// of what it pressed and left down, however it ends.
class SentInputObserver {
 public:
  virtual ~SentInputObserver() = default;
  virtual void sent_key(const KeyInput& key) = 0;
  virtual void sent_mouse(const records::MouseEventData& mouse) = 0;
};

// Makes `observer` the calling thread's for its lifetime; the one before comes back after.
class ScopedSentInputObserver {
 public:
  explicit ScopedSentInputObserver(SentInputObserver& observer);
  ~ScopedSentInputObserver();
  ScopedSentInputObserver(const ScopedSentInputObserver&) = delete;
  ScopedSentInputObserver& operator=(const ScopedSentInputObserver&) = delete;

 private:
  SentInputObserver* previous_;
};

struct ModifierKey {
  std::uint16_t virtual_key = 0;
  bool extended = false;
  bool operator==(const ModifierKey&) const = default;
};
// At most one key per group, in the order Ctrl, Shift, Alt, Win; within a group the left
// bit wins over the right bit and both over the either-side bit (which sends the left key).
std::vector<ModifierKey> modifier_key_list(std::uint16_t modifiers);

}  // namespace vornic::hooks
