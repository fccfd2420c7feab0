// The script global Keyboard: synthesised typing and key combinations, key sequences, keys
// and messages sent to a chosen window, and raw keyboard handlers.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "hooks/input_synthesis.h"
#include "hooks/key_layout.h"
#include "platform/input.h"
#include "platform/keyboard_layout.h"
#include "platform/windows.h"
#include "runtime/sleep.h"
#include "scripting/api/key_sequence.h"
#include "scripting/api/modules.h"
#include "scripting/api/type_text.h"
#include "scripting/api_object_builder.h"
#include "scripting/js/value.h"

namespace vornic::scripting::api {

namespace {

namespace pf = vornic::platform;

constexpr std::uint64_t kDefaultSettleMs = 5;
constexpr std::chrono::milliseconds kFocusPause{50};
// Handles that name no single window: "every top-level window" to the message functions.
constexpr std::int64_t kBroadcastHandle = 0xFFFF;
constexpr const char* kInvalidWindowId = "Invalid window ID";

// A window id: the decimal text of a handle, an optional sign and digits only. Null,
// negative (the pseudo-handles) and the broadcast handle are refused like a malformed id.
std::optional<pf::WindowHandle> read_window_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);  // from_chars takes '-' only
  if (text.empty() || (text.front() == '-' && text.size() == 1) || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value <= 0 || value == kBroadcastHandle) return std::nullopt;
  return pf::WindowHandle{static_cast<std::uintptr_t>(value)};
}

// ToUint32 of the argument; a missing or undefined argument and a conversion that throws
// give `fallback` (what throws is dropped).
std::uint32_t uint32_arg(const js::Call& call, std::size_t i, std::uint32_t fallback) {
  if (JSValueIsUndefined(call.ctx, call.arg(i))) return fallback;
  JSValueRef thrown = nullptr;
  return js::to_uint32(call.ctx, call.arg(i), &thrown).value_or(fallback);
}

double number_arg(const js::Call& call, std::size_t i) {
  JSValueRef thrown = nullptr;
  return js::to_number(call.ctx, call.arg(i), &thrown).value_or(0.0);
}

// The combination named by `text`, or nullopt with the parser's error thrown.
std::optional<records::KeyCombo> combo_arg(const js::Call& call, const std::string& text) {
  auto combo = hooks::parse_key_combo(text);
  if (!combo.ok()) {
    call.throw_error(combo.error());
    return std::nullopt;
  }
  return *combo;
}

// The combination named by the first argument, acted on; a parse error is thrown.
template <class Act>
JSValueRef with_combo(const js::Call& call, Act act) {
  auto text = call.arg_text(0);
  if (!text) return nullptr;
  auto combo = combo_arg(call, *text);
  if (!combo) return nullptr;
  act(*combo);
  return call.undefined();
}

// lParam of a posted key message: repeat count 1, the scan code from bit 16 (not masked),
// the extended flag in bit 24, and bits 30 and 31 for a release.
std::int64_t key_lparam(std::uint32_t scan, bool extended, bool up) {
  std::uint64_t value = 1 + (std::uint64_t{scan} << 16) + (std::uint64_t{extended} << 24);
  if (up) value |= (std::uint64_t{1} << 30) | (std::uint64_t{1} << 31);
  return static_cast<std::int64_t>(value);
}

void post_key(pf::WindowHandle window, std::uint32_t message, std::uint16_t vk, std::uint32_t scan, bool extended) {
  // A failed post is not reported; the next one is still posted.
  (void)pf::windows().post_message(window, message, vk,
                                   static_cast<pf::LParam>(key_lparam(scan, extended, message == pf::WM_KEYUP)));
}

void post_modifier(pf::WindowHandle window, std::uint32_t message, const hooks::ModifierKey& m) {
  post_key(window, message, m.virtual_key, pf::keyboard_layout().map_virtual_key(m.virtual_key, pf::MAPVK_VK_TO_VSC),
           m.extended);
}

}  // namespace

void install_keyboard(JSContextRef ctx, const runtime::CancellationToken& token, const ScriptCallbacksPtr& registry) {
  ApiObjectBuilder("Keyboard", ctx)
      .method("Type",
              [token](const js::Call& call) -> JSValueRef {
                auto text = call.arg_text(0);
                if (!text) return nullptr;
                const std::uint32_t delay_ms = uint32_arg(call, 1, 0);
                (void)type_text(*text, std::chrono::milliseconds(delay_ms), token);
                return call.undefined();
              })
      .method("Press",
              [token](const js::Call& call) -> JSValueRef {
                auto text = call.arg_text(0);
                if (!text) return nullptr;
                const std::uint32_t settle_ms = uint32_arg(call, 1, kDefaultSettleMs);
                auto combo = combo_arg(call, *text);
                if (!combo) return nullptr;
                (void)combo->press(settle_ms, token);
                return call.undefined();
              })
      .method("Hold",
              [](const js::Call& call) -> JSValueRef {
                return with_combo(call, [](const records::KeyCombo& combo) { combo.hold(); });
              })
      .method("Release",
              [](const js::Call& call) -> JSValueRef {
                return with_combo(call, [](const records::KeyCombo& combo) { combo.release(); });
              })
      .method("Sequence", [token](const js::Call& call) -> JSValueRef { return key_sequence_object(call.ctx, token); })
      .method("OnRawEvent",
              [registry](const js::Call& call) -> JSValueRef {
                // Kept unchecked: what cannot be called is skipped when an event comes.
                registry->keyboard_raw.emplace_back(call.ctx, call.arg(0));
                registry->handler_added();
                return call.undefined();
              })
      .method("SendTo",
              [token](const js::Call& call) -> JSValueRef {
                auto id = call.arg_text(0);
                if (!id) return nullptr;
                auto text = call.arg_text(1);
                if (!text) return nullptr;
                const auto window = read_window_id(*id);
                if (!window) return call.throw_type_error(kInvalidWindowId);
                (void)pf::windows().set_foreground_window(*window);
                // Time for the window to take the focus; a stop ends the call here.
                if (!runtime::sleep_for(kFocusPause, token)) return call.undefined();
                auto combo = combo_arg(call, *text);
                if (!combo) return nullptr;
                (void)combo->press(kDefaultSettleMs, token);
                return call.undefined();
              })
      .method("PostMessage",
              [](const js::Call& call) -> JSValueRef {
                auto id = call.arg_text(0);
                if (!id) return nullptr;
                const std::uint32_t message = uint32_arg(call, 1, 0);
                const std::uint64_t wparam = js::saturating_u64(number_arg(call, 2));
                const std::int64_t lparam = js::saturating_i64(number_arg(call, 3));
                const auto window = read_window_id(*id);
                if (!window) return call.throw_type_error(kInvalidWindowId);
                (void)pf::windows().post_message(*window, message, static_cast<pf::WParam>(wparam),
                                                 static_cast<pf::LParam>(lparam));
                return call.undefined();
              })
      .method("PostKey",
              [](const js::Call& call) -> JSValueRef {
                auto id = call.arg_text(0);
                if (!id) return nullptr;
                auto text = call.arg_text(1);
                if (!text) return nullptr;
                const auto window = read_window_id(*id);
                if (!window) return call.throw_type_error(kInvalidWindowId);
                auto combo = combo_arg(call, *text);
                if (!combo) return nullptr;
                const auto mods = hooks::modifier_key_list(combo->modifiers);
                for (const auto& m : mods) post_modifier(*window, pf::WM_KEYDOWN, m);
                post_key(*window, pf::WM_KEYDOWN, combo->vk, combo->scan_code, combo->extended);
                post_key(*window, pf::WM_KEYUP, combo->vk, combo->scan_code, combo->extended);
                for (auto it = mods.rbegin(); it != mods.rend(); ++it) post_modifier(*window, pf::WM_KEYUP, *it);
                return call.undefined();
              })
      .register_global();
}

}  // namespace vornic::scripting::api
