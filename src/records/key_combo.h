// Key-combination text ("Ctrl+Shift+T"): its grammar, the name tables, its parsed form
// `KeyCombo`, and the conversions between texts, held keys and hotkey bindings.
//
// The few answers that depend on the keyboard layout of the calling thread (scan codes,
// the key that types a character, key names) come through `KeyLayoutQueries`, so this
// module calls no platform service itself; hooks/key_layout.h gives the system's layout
// and the one-argument forms that everyone else calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "records/binding.h"
#include "records/input.h"

namespace vornic::runtime {
class CancellationToken;
}

namespace vornic::records {

// A parsed key combination.
struct KeyCombo {
  uint16_t modifiers = 0;  // modifier mask: the OR of every modifier named in the text
  uint16_t vk = 0;         // virtual-key code of the key
  uint32_t scan_code = 0;  // scan code of the key (0 when the layout has none)
  bool extended = false;   // sent as an extended key

  bool operator==(const KeyCombo&) const = default;

  // Input synthesis (defined in hooks/input_synthesis.cpp, since they send input):
  // presses the modifiers then the key and leaves them down, in one batch.
  void hold() const;
  // Releases the key then the modifiers in reverse order, in one batch.
  void release() const;
  // Presses and releases the whole combination, pausing `settle_ms` around the key when
  // there are modifiers. Blocks the calling thread for up to twice `settle_ms`.
  void press(uint64_t settle_ms) const;
  // The same, with pauses that end at once when `stop` is cancelled: then the key is left
  // out if it was not sent yet and the modifiers are released at once, so that nothing
  // stays down. False when the stop cut it short.
  bool press(uint64_t settle_ms, const runtime::CancellationToken& stop) const;
};

// The layout-dependent answers the key-combination functions need, for the keyboard
// layout of the calling thread.
class KeyLayoutQueries {
 public:
  virtual ~KeyLayoutQueries() = default;
  // The key's scan code (virtual key to scan code), 0 when it has none.
  virtual uint32_t scan_code_for_vk(uint16_t vk) const = 0;
  // The key that types `ch`: virtual key in the low byte, shift state in the high byte;
  // -1 when no key types it.
  virtual int16_t vk_for_char(char16_t ch) const = 0;
  // The key's display name from its scan code and extended flag (never empty).
  virtual std::string key_name(uint32_t scan_code, uint16_t vk, bool extended) const = 0;
};

// Reads a combination text. Fails with "Unknown modifier: {}", "Invalid VK hex: {}" or
// "Unknown key: {}", naming the first offending piece (trimmed, letters as typed).
Result<KeyCombo> parse_key_combo(std::string_view text, const KeyLayoutQueries& layout);

struct ScanAndExtended {
  uint32_t scan_code = 0;
  bool extended = false;
  bool operator==(const ScanAndExtended&) const = default;
};
// The scan code and the extended-key flag with which a virtual key is sent.
ScanAndExtended vk_scan_and_extended(uint16_t vk, const KeyLayoutQueries& layout);
// Whether the key is sent as an extended key (navigation block, Print Screen, the Win
// and Applications keys, keypad divide, right Ctrl and right Alt).
bool is_extended_vk(uint16_t vk);

// The older plain-text form of a binding, as a structured binding; none when the text
// does not parse (the parse failure is dropped).
std::optional<StructuredHotkeyBindingData> binding_from_combo_text(std::string_view text,
                                                                   const KeyLayoutQueries& layout);

// Lenient binding reader: a combination text or a structured object with `trigger`.
// Every failure gives none, silently.
std::optional<StructuredHotkeyBindingData> parse_hotkey_binding(const nlohmann::json& value,
                                                                const KeyLayoutQueries& layout);

struct HeldModifiers {
  uint16_t mask = 0;
  std::vector<HotkeyModifierData> modifiers;  // Ctrl, Shift, Alt, Win order
};
// The modifier mask and the binding's modifier list for the held keys (a later key of the
// same side replaces an earlier one; keys that are no modifier are ignored).
HeldModifiers modifiers_from_keys(std::span<const KeyEventData> keys, const KeyLayoutQueries& layout);

// Bytes as upper-case hex pairs joined by single spaces ("0A FF"); "" for no bytes.
std::string format_raw_hex(std::span<const uint8_t> bytes);

// The name tables (names are lower case; lookups take an ASCII-lower-cased name).
struct KeyNameEntry {
  std::string_view name;
  uint16_t vk;
};
std::span<const KeyNameEntry> key_name_table();
std::span<const KeyNameEntry> modifier_name_table();  // `vk` holds the mask bit here
std::optional<uint16_t> vk_for_key_name(std::string_view lower_name);
std::optional<uint16_t> modifier_bit_for_name(std::string_view lower_name);

}  // namespace vornic::records
