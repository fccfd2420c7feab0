/*
 * Records the next key, mouse or wheel combination the user enters and reports it through events.
 * A start swaps a fresh token into the shared slot, numbers the capture and spawns a loop, which
 * selects over three channels and feeds a HotkeyCapture one message at a time. That object tracks
 * what is held and keeps a candidate binding until everything is released. The block flags are
 * shared between captures, so they change only under one mutex and, except for a stop, only for
 * the newest generation. A capture must therefore be numbered before its loop claims the flags.
 */
#include "commands/hotkey_capture.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "hooks/input_manager.h"
#include "hooks/key_layout.h"
#include "hooks/mod.h"
#include "platform/keyboard_layout.h"
#include "records/key_combo.h"
#include "runtime/select.h"
#include "runtime/task.h"
#include "shell/log.h"

namespace vornic::commands {

namespace {

constexpr const char* kHotkeyCaptureLog = "vornic::commands::input";
constexpr std::uint16_t kEscape = 27;
constexpr std::uint32_t kReleased = 0x80;
constexpr std::uint32_t kWheel = 0x400;
constexpr std::uint32_t kHWheel = 0x800;

struct ButtonBits {
  std::uint8_t number;
  std::uint32_t press;
  std::uint32_t release;
};
// Each button has one bit for going down and another for coming up: flags 0x4 press button 2 and
// 0x8 release it.
constexpr ButtonBits kButtons[] = {
    {1, 0x1, 0x2}, {2, 0x4, 0x8}, {3, 0x10, 0x20}, {4, 0x40, 0x80}, {5, 0x100, 0x200},
};

// Accepts the generic Shift, Ctrl and Alt codes 16 to 18, the Windows keys 91 and 92 and the left
// and right variants 160 to 165, so a modifier is recognised in either form.
bool is_modifier_key(std::uint16_t vk) {
  switch (vk) {
    case 16:
    case 17:
    case 18:
    case 91:
    case 92:
    case 160:
    case 161:
    case 162:
    case 163:
    case 164:
    case 165: return true;
    default: return false;
  }
}

// Claims and releases of the block flags are serialised so that an old loop's release can
// never interleave with a newer loop's claim. The hooks only read the flags.
std::mutex g_blocks_mutex;
// Guarded by g_blocks_mutex and only ever raised. The first capture gets 1, so 0 belongs to none.
std::uint64_t g_newest_generation = 0;

std::string join(const std::vector<std::string>& names, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += separator;
    out += names[i];
  }
  return out;
}

// Modifiers shown as "Ctrl" and "Shift" with the name "K" give "Ctrl+Shift+K"; without modifiers
// the name stands alone.
std::string with_modifiers(const std::vector<records::HotkeyModifierData>& modifiers, const std::string& name) {
  if (modifiers.empty()) return name;
  std::vector<std::string> names;
  for (const auto& m : modifiers) names.push_back(m.display);
  return join(names, "+") + "+" + name;
}

// Empties the slot under its lock, so a second stop finds no token and cancels nothing.
std::optional<runtime::CancellationToken> take_token(HotkeyCaptureState& capture) {
  auto slot = capture.cancel_token->lock();
  return std::exchange(*slot, std::nullopt);
}

template <class T>
void drain(hooks::Receiver<T>& rx) {
  // Only an empty or closed channel ends this; any other result is thrown away and the next one
  // read.
  for (;;) {
    auto r = rx.try_recv();
    if (r.is_empty() || r.is_closed()) return;
  }
}

}  // namespace

std::uint64_t new_capture_generation() {
  std::lock_guard lock(g_blocks_mutex);
  return ++g_newest_generation;
}

bool claim_capture_blocks(std::uint64_t generation) {
  std::lock_guard lock(g_blocks_mutex);
  // If capture 2 was numbered before loop 1 got here, 1 no longer matches and the flags stay as
  // they are.
  if (generation != g_newest_generation) return false;
  hooks::CAPTURE_BLOCK_KEYBOARD.store(true, std::memory_order_relaxed);
  hooks::CAPTURE_BLOCK_MOUSE.store(true, std::memory_order_relaxed);
  return true;
}

// A stop uses up a number of its own: with capture 3 newest it makes 4 the newest, so loop 3 can
// neither claim nor release, and the next start gets 5.
void retire_capture_blocks() {
  std::lock_guard lock(g_blocks_mutex);
  ++g_newest_generation;  // no loop started before this may block any more
  hooks::CAPTURE_BLOCK_KEYBOARD.store(false, std::memory_order_relaxed);
  hooks::CAPTURE_BLOCK_MOUSE.store(false, std::memory_order_relaxed);
}

void release_capture_blocks(std::uint64_t generation) {
  std::lock_guard lock(g_blocks_mutex);
  // Without this test a loop that ends late would unblock input in the middle of its successor's
  // capture.
  if (generation != g_newest_generation) return;
  hooks::CAPTURE_BLOCK_KEYBOARD.store(false, std::memory_order_relaxed);
  hooks::CAPTURE_BLOCK_MOUSE.store(false, std::memory_order_relaxed);
}

void release_capture_mouse(std::uint64_t generation) {
  std::lock_guard lock(g_blocks_mutex);
  if (generation != g_newest_generation) return;
  hooks::CAPTURE_BLOCK_MOUSE.store(false, std::memory_order_relaxed);
}

std::string mouse_button_name(std::uint8_t button) {
  switch (button) {
    case 1: return "LeftClick";
    case 2: return "RightClick";
    case 3: return "MiddleClick";
    case 4: return "Mouse4";
    case 5: return "Mouse5";
    default: return "Mouse?";
  }
}

HotkeyCapture::HotkeyCapture(Emit emit, std::uint64_t generation) : emit_(std::move(emit)), generation_(generation) {}

records::HeldModifiers HotkeyCapture::held_modifier_data() const {
  std::vector<hooks::RawKeyEvent> keys;
  keys.reserve(held_modifiers_.size());
  // The map yields its events in no particular order, so any order among the modifiers has to come
  // from modifiers_from_keys.
  for (const auto& [vk, event] : held_modifiers_) keys.push_back(event);
  return hooks::modifiers_from_keys(std::span<const hooks::RawKeyEvent>(keys));
}

records::StructuredHotkeyBindingData HotkeyCapture::keyboard_binding(const hooks::RawKeyEvent& key) const {
  auto held = held_modifier_data();
  std::vector<records::KeyEventData> data;
  std::vector<std::string> names;
  for (std::uint16_t code : held_keys_) {
    // Held modifiers reach the binding through held_modifier_data; listing them here too would
    // repeat them in the trigger.
    if (is_modifier_key(code)) continue;
    records::KeyEventData k;
    k.scan_code = platform::keyboard_layout().map_virtual_key(code, platform::MAPVK_VK_TO_VSC);
    k.virtual_key = code;
    k.flags = key.flags;
    k.delay = 0;
    k.device_id = key.device_id;
    names.push_back(hooks::key_name_text(k.scan_code, code, (key.flags & records::KEY_FLAG_EXTENDED) != 0));
    data.push_back(std::move(k));
  }
  // The set has no order, so sorting makes the text independent of which key went down first: B
  // then A still reads "A+B".
  std::sort(names.begin(), names.end());
  const std::string trigger_display = join(names, "+");
  records::StructuredHotkeyBindingData binding;
  binding.version = 1;
  // The display must be built before held.modifiers is moved into the binding below.
  binding.display = with_modifiers(held.modifiers, trigger_display);
  binding.modifier_flags = held.mask;
  binding.modifiers = std::move(held.modifiers);
  binding.trigger.display = trigger_display;
  binding.trigger.data = std::move(data);
  return binding;
}

records::StructuredHotkeyBindingData HotkeyCapture::mouse_binding(const records::MouseEventData& mouse,
                                                                  const std::string& name) const {
  auto held = held_modifier_data();
  records::StructuredHotkeyBindingData binding;
  binding.version = 1;
  binding.display = with_modifiers(held.modifiers, name);
  binding.modifier_flags = held.mask;
  binding.modifiers = std::move(held.modifiers);
  binding.trigger.display = name;
  binding.trigger.data = mouse;
  return binding;
}

// Runs on each key event, releases included, so the interface can follow keys going up as well as
// down. With no names to join, the display is an empty string.
void HotkeyCapture::emit_live_display() const {
  auto held = held_modifier_data();
  std::vector<std::string> names;
  for (const auto& m : held.modifiers) names.push_back(m.display);
  for (std::uint16_t code : held_keys_)
    if (!is_modifier_key(code)) names.push_back(hooks::key_name_for_vk(code));
  for (std::uint8_t button : held_buttons_) names.push_back(mouse_button_name(button));
  nlohmann::json payload = nlohmann::json::object();
  payload["display"] = join(names, "+");
  payload["modifier_flags"] = held.mask;
  payload["modifiers"] = records::modifiers_to_value(held.modifiers);
  emit_(kHotkeyModifiers, payload);
}

void HotkeyCapture::deliver(const records::StructuredHotkeyBindingData& binding) const {
  log::info(kHotkeyCaptureLog, "[hotkey-capture] combo captured: {}", binding.display);
  nlohmann::json payload = nlohmann::json::object();
  payload["binding"] = records::binding_to_value(binding);
  emit_(kHotkeyCaptured, payload);
}

bool HotkeyCapture::on_key(const hooks::RawKeyEvent& key) {
  const std::uint16_t vk = key.virtual_key;
  const bool modifier = is_modifier_key(vk);
  const bool release = (key.flags & kReleased) != 0;
  if (release) {
    // The key leaves the sets before the size is taken, so a release is measured by what remains
    // held.
    held_keys_.erase(vk);
    if (modifier) held_modifiers_.erase(vk);
  } else {
    held_keys_.insert(vk);
    // A repeated press overwrites the stored event, leaving one entry per modifier code.
    if (modifier) held_modifiers_[vk] = key;
    if (vk == kEscape) {
      escape_seen_ = true;
    } else {
      pressed_seen_ = true;
    }
  }
  const std::size_t size = held_size();
  // Keeps the fullest combination while keys come up one by one. Ctrl then A gives sizes 1 and 2
  // and stores Ctrl+A; releasing A drops to 1, below 2, so the binding survives. Equal size counts
  // too: pressing B with Ctrl still down replaces it with Ctrl+B.
  if (size > 0 && size >= largest_size_ && !escape_seen_) {
    largest_size_ = size;
    if (!release && !modifier && vk != kEscape) best_binding_ = keyboard_binding(key);
  }
  emit_live_display();
  // Nothing is decided while a key or button is still down. Modifiers pressed and released alone
  // leave no binding, so the capture goes on waiting.
  if (held_keys_.empty() && held_buttons_.empty()) {
    if (escape_seen_) {
      log::info(kHotkeyCaptureLog, "[hotkey-capture] cancelled via Escape");
      emit_(kHotkeyCaptureCancelled, nullptr);
      return true;
    }
    if (pressed_seen_ && best_binding_) {
      deliver(*best_binding_);
      return true;
    }
  }
  return false;
}

bool HotkeyCapture::on_mouse(const records::MouseEventData& mouse) {
  if (mouse.button_flags == 0 || hid_seen_) return false;
  // A wheel step has no release to wait for, so it is delivered at once, with whatever modifiers
  // are held, and ends the capture.
  if (mouse.button_flags & (kWheel | kHWheel)) {
    const bool vertical = (mouse.button_flags & kWheel) != 0;
    // Only an amount above zero means up or right; anything else, zero included, reads as down or
    // left.
    const bool positive = mouse.button_data > 0;
    const std::string name = vertical ? (positive ? "WheelUp" : "WheelDown") : (positive ? "WheelRight" : "WheelLeft");
    log::info(kHotkeyCaptureLog, "[hotkey-capture] wheel event: {}", name);
    deliver(mouse_binding(mouse, name));
    return true;
  }
  for (const auto& b : kButtons) {
    if (mouse.button_flags & b.press) {
      held_buttons_.insert(b.number);
      pressed_seen_ = true;
      // A press replaces the candidate whatever its size, unlike in on_key. The binding holds this
      // button and the held modifiers, not other held keys.
      best_binding_ = mouse_binding(mouse, mouse_button_name(b.number));
      break;
    }
  }
  // A separate pass, so a message with both bits set, such as 0x3 for button 1, adds the button
  // and removes it again, and can complete a click by itself.
  for (const auto& b : kButtons) {
    if (mouse.button_flags & b.release) {
      held_buttons_.erase(b.number);
      break;
    }
  }
  const std::size_t size = held_size();
  // Buttons raise the same mark that on_key compares with, so a smaller key combination pressed
  // later does not displace the click.
  if (size > 0 && size >= largest_size_) largest_size_ = size;
  // With Ctrl held, releasing the button does not end the capture here; on_key delivers the click
  // when Ctrl comes up.
  if (held_keys_.empty() && held_buttons_.empty() && pressed_seen_ && best_binding_) {
    deliver(*best_binding_);
    return true;
  }
  return false;
}

void HotkeyCapture::on_hid(const hooks::HidReport& report) {
  // Only the first report switches the capture over. From then on on_mouse ignores its input, so
  // held buttons must be forgotten here: their releases would go unnoticed and held_size would
  // never return to zero. The mark falls back to the keys alone, and the candidate is dropped so
  // that an earlier click is not delivered.
  if (!hid_seen_) {
    hid_seen_ = true;
    release_capture_mouse(generation_);
    held_buttons_.clear();
    largest_size_ = held_keys_.size();
    best_binding_.reset();
    log::info(kHotkeyCaptureLog, "[hotkey-capture] HID event seen, mouse unblocked for popover interaction");
  }
  nlohmann::json payload = nlohmann::json::object();
  payload["device_id"] = report.device_id;
  payload["product_name"] = report.product_name ? nlohmann::json(*report.product_name) : nlohmann::json(nullptr);
  payload["raw_data"] = report.raw_data;
  payload["raw_hex"] = records::format_raw_hex(report.raw_data);
  payload["usage"] = report.usage;
  payload["usage_page"] = report.usage_page;
  emit_(kHotkeyHidEvent, payload);
}

CommandResult<void> start_hotkey_capture(shell::App app, HotkeyCaptureState& capture) {
  runtime::CancellationToken token;
  std::uint64_t generation = 0;
  {
    // Take, cancel and store under one hold, and number the capture here, in the order of
    // the commands: a loop that runs late never outranks the capture started after it.
    auto slot = capture.cancel_token->lock();
    if (*slot) slot->value().cancel();
    *slot = token.clone();
    generation = new_capture_generation();
  }
  auto keyboard = hooks::subscribe_keyboard();
  auto mouse = hooks::subscribe_mouse();
  auto hid = hooks::subscribe_hid();
  // The task is detached, so the token in the slot is the means of ending it from outside. The
  // lambda is mutable because it moves its captures on into the loop.
  runtime::spawn([app = std::move(app), token = std::move(token), keyboard = std::move(keyboard),
                  mouse = std::move(mouse), hid = std::move(hid), generation]() mutable {
    capture_hotkey(std::move(app), std::move(token), std::move(keyboard), std::move(mouse), std::move(hid), generation);
  }).detach();
  return {};
}

CommandResult<void> stop_hotkey_capture(HotkeyCaptureState& capture) {
  // The cancelled loop still calls release_capture_blocks on its way out, but by then its number
  // is outranked and the call changes nothing.
  if (auto token = take_token(capture)) token->cancel();
  // At once, whatever the loop is doing: the user gets the keyboard and mouse back now, and
  // a loop that has not started yet can no longer take them.
  retire_capture_blocks();
  return {};
}

void capture_hotkey(shell::App app, runtime::CancellationToken token, hooks::Receiver<hooks::RawKeyEvent> keyboard,
                    hooks::Receiver<records::MouseEventData> mouse, hooks::Receiver<hooks::HidReport> hid,
                    std::uint64_t generation) {
  // Input queued before the capture began is not the user's answer.
  drain(keyboard);
  drain(mouse);
  drain(hid);
  // Blocked before the line says so, so that whoever reads it finds the flags set. A loop
  // already outranked by a newer capture or a stop blocks nothing; its token is cancelled.
  (void)claim_capture_blocks(generation);
  log::info(kHotkeyCaptureLog, "[hotkey-capture] blocking enabled, entering capture loop");

  HotkeyCapture capture(
      [&app](std::string_view event, const nlohmann::json& payload) { (void)app.emit(event, payload); }, generation);
  auto cancelled = [&] { log::info(kHotkeyCaptureLog, "[hotkey-capture] cancelled by frontend"); };
  for (;;) {
    auto turn = runtime::select(token, keyboard, mouse, hid);
    if (turn.cancelled()) {
      cancelled();
      break;
    }
    bool ended = false;
    bool closed = false;
    auto lagged = [](const char* channel, std::uint64_t n) {
      log::warn(kHotkeyCaptureLog, "[hotkey-capture] {} channel lagged by {}", channel, n);
    };
    // A message taken after a stop or restart belongs to no capture any more.
    if (token.is_cancelled()) {
      cancelled();
      break;
    }
    switch (turn.index()) {
      case 0: {
        auto& r = turn.get<0>();
        if (r.is_closed())
          closed = true;
        else if (r.is_lagged())
          lagged("keyboard", r.lagged_count());
        else
          ended = capture.on_key(r.value());
        break;
      }
      case 1: {
        auto& r = turn.get<1>();
        if (r.is_closed())
          closed = true;
        else if (r.is_lagged())
          lagged("mouse", r.lagged_count());
        else
          ended = capture.on_mouse(r.value());
        break;
      }
      default: {
        auto& r = turn.get<2>();
        if (r.is_closed())
          closed = true;
        else if (r.is_lagged())
          lagged("HID", r.lagged_count());
        else
          capture.on_hid(r.value());
        break;
      }
    }
    // A closed channel ends the capture like a finished one, but no event is sent for it.
    if (ended || closed) break;
  }
  // Reached from each exit of the loop. After a stop or restart the number no longer matches, so
  // the flags are left to whoever set them last.
  release_capture_blocks(generation);
  log::info(kHotkeyCaptureLog, "[hotkey-capture] blocking disabled");
}

}  // namespace vornic::commands
