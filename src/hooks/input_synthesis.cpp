#include "hooks/input_synthesis.h"

#include <chrono>

#include "platform/input.h"
#include "platform/keyboard_layout.h"
#include "records/key_combo.h"
#include "runtime/sleep.h"
#include "shell/log.h"

namespace vornic::hooks {
namespace {

namespace pf = vornic::platform;

constexpr const char* kInputSynthesisLog = "vornic::hooks::input_manager";

pf::InputRecord keyboard_record(const KeyInput& k) {
  pf::KeyboardInput ki;
  ki.vk = k.virtual_key;
  ki.scan = static_cast<std::uint16_t>(k.scan_code & 0xFFFF);
  ki.flags = ((k.flags & records::KEY_FLAG_EXTENDED) ? pf::KEYEVENTF_EXTENDEDKEY : 0u) |
             ((k.flags & records::KEY_FLAG_RELEASED) ? pf::KEYEVENTF_KEYUP : 0u);
  ki.time = 0;
  ki.extra_info = OWN_INPUT_MARKER;
  return pf::InputRecord::keyboard(ki);
}

pf::InputRecord mouse_record(std::int32_t dx, std::int32_t dy, std::uint32_t flags, std::uint32_t data) {
  pf::MouseInput mi;
  mi.dx = dx;
  mi.dy = dy;
  mi.mouse_data = data;
  mi.flags = flags;
  mi.time = 0;
  mi.extra_info = OWN_INPUT_MARKER;
  return pf::InputRecord::mouse(mi);
}

KeyInput modifier_input(const ModifierKey& m, bool release) {
  KeyInput k;
  k.virtual_key = m.virtual_key;
  k.scan_code = pf::keyboard_layout().map_virtual_key(m.virtual_key, pf::MAPVK_VK_TO_VSC);
  k.flags = (m.extended ? records::KEY_FLAG_EXTENDED : 0u) | (release ? records::KEY_FLAG_RELEASED : 0u);
  return k;
}

KeyInput combo_key_input(const records::KeyCombo& combo, bool release) {
  return {combo.scan_code, combo.vk,
          (combo.extended ? records::KEY_FLAG_EXTENDED : 0u) | (release ? records::KEY_FLAG_RELEASED : 0u)};
}

void append_modifiers(std::vector<KeyInput>& out, const std::vector<ModifierKey>& mods, bool release) {
  if (release) {
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) out.push_back(modifier_input(*it, true));
  } else {
    for (const ModifierKey& m : mods) out.push_back(modifier_input(m, false));
  }
}

// Through the runtime's clock, so that tests run it on virtual time; an unsigned count
// keeps huge values long instead of wrapping to a negative wait.
bool settle(std::uint64_t ms, const runtime::CancellationToken& stop) {
  return runtime::sleep_for(std::chrono::duration<std::uint64_t, std::milli>(ms), stop);
}

thread_local SentInputObserver* t_observer = nullptr;

}  // namespace

ScopedSentInputObserver::ScopedSentInputObserver(SentInputObserver& observer) : previous_(t_observer) {
  t_observer = &observer;
}

ScopedSentInputObserver::~ScopedSentInputObserver() { t_observer = previous_; }

void send_key_inputs(std::span<const KeyInput> inputs) {
  if (inputs.empty()) return;
  if (t_observer)
    for (const KeyInput& k : inputs) t_observer->sent_key(k);
  std::vector<pf::InputRecord> records;
  records.reserve(inputs.size());
  for (const KeyInput& k : inputs) records.push_back(keyboard_record(k));
  if (pf::input().send_input(records) == 0) {
    log::warn(kInputSynthesisLog, "SendInput batch failed ({} events)", records.size());
  }
}

void send_mouse_input(const records::MouseEventData& event) {
  if (t_observer) t_observer->sent_mouse(event);
  const std::uint32_t bf = event.button_flags;
  // The low eight button bits map to their doubled value (left, right, middle, X down
  // and up); button 5 shares the X flags, one bit lower.
  std::uint32_t buttons = (bf & 0x3F) << 1;
  const std::uint32_t x1 = (bf & 0xC0) << 1;
  const std::uint32_t x2 = (bf & 0x300) >> 1;
  std::uint32_t wheel = 0;
  if (bf & 0x400) wheel |= pf::MOUSEEVENTF_WHEEL;
  if (bf & 0x800) wheel |= pf::MOUSEEVENTF_HWHEEL;

  std::uint32_t move = 0;
  if (bf == 0 || event.mouse_flags != 0) {
    move = pf::MOUSEEVENTF_MOVE;
    if (event.mouse_flags & 0x1) move |= pf::MOUSEEVENTF_ABSOLUTE;
    if (event.mouse_flags & 0x2) move |= pf::MOUSEEVENTF_VIRTUALDESK;
  }

  // The X-button number and the wheel delta share one data field. A report that needs
  // it twice (both X buttons, or an X button and the wheel) is sent as one record per
  // use, in one batch, instead of losing all but the last.
  struct DataUse {
    std::uint32_t flags;
    std::uint32_t data;
  };
  DataUse uses[3];
  std::size_t n_uses = 0;
  if (x1) uses[n_uses++] = {x1, pf::XBUTTON1};
  if (x2) uses[n_uses++] = {x2, pf::XBUTTON2};
  if (wheel) uses[n_uses++] = {wheel, static_cast<std::uint32_t>(event.button_data)};

  pf::InputRecord records[3];
  std::size_t count = 0;
  std::uint32_t all_flags = 0;
  {
    std::uint32_t flags = move | buttons;
    std::uint32_t data = 0;
    if (n_uses > 0) {
      flags |= uses[0].flags;
      data = uses[0].data;
    }
    records[count++] = mouse_record(event.x, event.y, flags, data);
    all_flags |= flags;
  }
  for (std::size_t i = 1; i < n_uses; ++i) {
    records[count++] = mouse_record(0, 0, uses[i].flags, uses[i].data);
    all_flags |= uses[i].flags;
  }
  if (pf::input().send_input(std::span<const pf::InputRecord>(records, count)) == 0) {
    log::warn(kInputSynthesisLog, "SendInput failed for mouse event flags=0x{:X}", all_flags);
  }
}

std::vector<ModifierKey> modifier_key_list(std::uint16_t modifiers) {
  std::vector<ModifierKey> out;
  out.reserve(4);
  if (modifiers & records::MOD_LCTRL)
    out.push_back({162, false});
  else if (modifiers & records::MOD_RCTRL)
    out.push_back({163, true});
  else if (modifiers & records::MOD_CTRL)
    out.push_back({162, false});
  if (modifiers & records::MOD_LSHIFT)
    out.push_back({160, false});
  else if (modifiers & records::MOD_RSHIFT)
    out.push_back({161, false});
  else if (modifiers & records::MOD_SHIFT)
    out.push_back({160, false});
  if (modifiers & records::MOD_LALT)
    out.push_back({164, false});
  else if (modifiers & records::MOD_RALT)
    out.push_back({165, true});
  else if (modifiers & records::MOD_ALT)
    out.push_back({164, false});
  if (modifiers & records::MOD_LWIN)
    out.push_back({91, true});
  else if (modifiers & records::MOD_RWIN)
    out.push_back({92, true});
  else if (modifiers & records::MOD_WIN)
    out.push_back({91, true});
  return out;
}

}  // namespace vornic::hooks

namespace vornic::records {

using hooks::KeyInput;

void KeyCombo::hold() const {
  const auto mods = hooks::modifier_key_list(modifiers);
  std::vector<KeyInput> batch;
  batch.reserve(mods.size() + 1);
  hooks::append_modifiers(batch, mods, false);
  batch.push_back(hooks::combo_key_input(*this, false));
  hooks::send_key_inputs(batch);
}

void KeyCombo::release() const {
  const auto mods = hooks::modifier_key_list(modifiers);
  std::vector<KeyInput> batch;
  batch.reserve(mods.size() + 1);
  batch.push_back(hooks::combo_key_input(*this, true));
  hooks::append_modifiers(batch, mods, true);
  hooks::send_key_inputs(batch);
}

// A token nobody cancels: the pauses run their full time.
void KeyCombo::press(uint64_t settle_ms) const { (void)press(settle_ms, runtime::CancellationToken()); }

bool KeyCombo::press(uint64_t settle_ms, const runtime::CancellationToken& stop) const {
  const auto mods = hooks::modifier_key_list(modifiers);
  const KeyInput key[2] = {hooks::combo_key_input(*this, false), hooks::combo_key_input(*this, true)};
  if (mods.empty()) {
    hooks::send_key_inputs(key);
    return true;
  }
  std::vector<KeyInput> batch;
  hooks::append_modifiers(batch, mods, false);
  hooks::send_key_inputs(batch);
  bool whole = hooks::settle(settle_ms, stop);
  if (whole) {
    hooks::send_key_inputs(key);
    whole = hooks::settle(settle_ms, stop);
  }
  batch.clear();
  hooks::append_modifiers(batch, mods, true);
  hooks::send_key_inputs(batch);
  return whole;
}

}  // namespace vornic::records
