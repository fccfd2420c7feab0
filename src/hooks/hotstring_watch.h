// The hotstring triggers of every running script, watched by the keyboard hook as the keys
// arrive: the key that completes one holds the user's further keys back from the program in
// front until the script has typed the replacement, so that they come after it, in order.
// The script's own dispatch still erases and replaces; both follow one rule for the typed
// text, so they agree on the key that completes a trigger.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vornic::hooks {

// The typed text's longest length; past it only the last kTypedTextKeep bytes stay.
inline constexpr std::size_t kTypedTextLimit = 256;
inline constexpr std::size_t kTypedTextKeep = 128;

// The longest the user's keys wait for one hotstring: a replacement or callback still
// running then has the keys land in it rather than keep the keyboard.
inline constexpr std::chrono::milliseconds kHotstringHoldLimit{2000};

// One key-down's effect on the typed text, given the text the key types (not read for
// Backspace, virtual key 8, which takes back the last character whatever it types); a
// printable one-byte text is appended; anything else (a control character such as Enter,
// Tab or Escape, a key name, a character of several bytes) ends the word and clears it.
// True when the text grew and triggers should be tried.
bool update_typed_text(std::string& typed, std::uint16_t vk, const std::string& key_text);

// True while some script has a hotstring.
extern std::atomic<bool> HAS_HOTSTRINGS;

// One script's triggers as the hook watches them, with its own typed text. Lives with the
// script's handler registry; gone, it lets go of what was held for it.
class HotstringWatch {
 public:
  HotstringWatch();
  ~HotstringWatch();
  HotstringWatch(const HotstringWatch&) = delete;
  HotstringWatch& operator=(const HotstringWatch&) = delete;

  // The triggers registered now, in registration order.
  void set_triggers(const std::vector<std::string>& triggers);
  // The hook's word on the script's next key-down of `vk`, decided as the key arrived and
  // with the key state of that moment: true, with the trigger it completed in `completed`
  // (none when it completed none); false when the hook did not see that key, and the
  // script matches by itself.
  bool take_key(std::uint16_t vk, std::optional<std::string>& completed);
  // The script has answered a trigger it matched (replacement typed, callback returned, or
  // cut short by a stop): the keys held for it go to the program.
  void replaced();

 private:
  std::uint64_t id_;
};

// For the keyboard hook: a key-down that is not the system's own input. When it completes
// a watched trigger, the user's next keys are held (platform::Input::hold_user_keys).
void watch_hotstring_key(std::uint16_t vk, std::uint32_t scan, bool extended);

}  // namespace vornic::hooks
