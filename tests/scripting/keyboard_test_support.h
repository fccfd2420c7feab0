// What the keyboard tests read back from the simulated desktop: each send_input call as one
// line of its records, and a layout that types chosen characters with chosen keys.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/keyboard_layout.h"
#include "platform/sim/desktop.h"

namespace vornic::scripting::testing {

// One record as "A0v:2A" (virtual key, v down / ^ up, e when extended, scan code), or
// "U+D83Dv" for a Unicode record; the records of one call joined by blanks.
inline std::string describe(const platform::sim::SendInputBatch& batch) {
  std::string out;
  for (const platform::InputRecord& r : batch.inputs) {
    if (!out.empty()) out += ' ';
    char text[32];
    const char* dir = (r.ki.flags & platform::KEYEVENTF_KEYUP) ? "^" : "v";
    if (r.ki.flags & platform::KEYEVENTF_UNICODE) {
      std::snprintf(text, sizeof text, "U+%04X%s", r.ki.scan, dir);
    } else {
      std::snprintf(text, sizeof text, "%02X%s%s:%02X", r.ki.vk, dir,
                    (r.ki.flags & platform::KEYEVENTF_EXTENDEDKEY) ? "e" : "", r.ki.scan);
    }
    out += text;
  }
  return out;
}

inline std::vector<std::string> sent_batches() {
  std::vector<std::string> out;
  for (const auto& batch : platform::sim::input().send_input_log()) out.push_back(describe(batch));
  return out;
}

// The simulated US layout, except for the characters given here (character to the key
// lookup's answer: shift state in the high byte, virtual key in the low byte).
class RemappedLayout final : public platform::KeyboardLayout {
 public:
  explicit RemappedLayout(std::map<char16_t, std::int16_t> keys) : keys_(std::move(keys)) {
    platform::set_keyboard_layout_backend(this);
  }
  ~RemappedLayout() override { platform::set_keyboard_layout_backend(nullptr); }

  std::uint32_t map_virtual_key(std::uint32_t code, std::uint32_t map_type) override {
    return inner().map_virtual_key(code, map_type);
  }
  std::int16_t vk_key_scan(char16_t ch) override {
    auto it = keys_.find(ch);
    return it != keys_.end() ? it->second : inner().vk_key_scan(ch);
  }
  int get_key_name_text(std::int32_t lparam, std::span<char16_t> buffer) override {
    return inner().get_key_name_text(lparam, buffer);
  }
  int to_unicode(std::uint32_t vk, std::uint32_t scan_code, std::span<const std::uint8_t, 256> key_state,
                 std::span<char16_t> buffer, std::uint32_t flags) override {
    return inner().to_unicode(vk, scan_code, key_state, buffer, flags);
  }

 private:
  static platform::KeyboardLayout& inner() { return platform::sim::keyboard_layout(); }
  std::map<char16_t, std::int16_t> keys_;
};

}  // namespace vornic::scripting::testing
