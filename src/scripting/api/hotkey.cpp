// The script global Hotkey: callbacks bound to key combinations typed anywhere, blocked
// from the foreground program under the script's owner unless told otherwise.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "hooks/input_blocker.h"
#include "hooks/key_layout.h"
#include "scripting/api/hotkey_options.h"
#include "scripting/api/modules.h"
#include "scripting/api_object_builder.h"
#include "scripting/js/value.h"

namespace vornic::scripting::api {

namespace {

// The first argument as a combination. On failure the call's exception is set: what
// ToString threw, unchanged, or an Error with the parser's message.
std::optional<records::KeyCombo> combo_argument(const js::Call& call) {
  auto text = call.arg_text(0);
  if (!text) return std::nullopt;
  auto combo = hooks::parse_key_combo(*text);
  if (!combo) {
    call.throw_error(combo.error());
    return std::nullopt;
  }
  return *combo;
}

// Register and OnDown: one body, two target lists.
js::NativeFn register_into(std::vector<ScriptHotkeyBinding> ScriptCallbacks::* list, const std::string& owner,
                           const ScriptCallbacksPtr& registry) {
  return [list, owner, registry](const js::Call& call) -> JSValueRef {
    // Text first, options next, the parse last: so an option accessor runs even when the
    // text then fails, as a script reading its own options would expect.
    auto text = call.arg_text(0);
    if (!text) return nullptr;
    ScriptHotkeyBinding binding;
    binding.callback = js::Value(call.ctx, call.arg(1));
    const JSValueRef options = call.arg(2);
    binding.wildcard = read_bool_option(call.ctx, options, "wildcard", false);
    binding.device_id = read_string_option(call.ctx, options, "deviceId");
    // A device-bound hotkey must let the key through: the block could not tell keyboards apart.
    binding.block = binding.device_id ? false : read_bool_option(call.ctx, options, "block", true);
    auto combo = hooks::parse_key_combo(*text);
    if (!combo) return call.throw_error(combo.error());
    binding.combo = *combo;
    if (binding.block) hooks::block_hotkey(owner, binding.combo.vk, binding.combo.modifiers);
    ((*registry).*list).push_back(std::move(binding));
    registry->handler_added();
    return call.undefined();
  };
}

}  // namespace

void install_hotkey(JSContextRef ctx, const std::string& block_owner, const ScriptCallbacksPtr& registry) {
  ApiObjectBuilder("Hotkey", ctx)
      .method("Register", register_into(&ScriptCallbacks::hotkeys, block_owner, registry))
      .method("Unregister",
              [owner = block_owner, registry](const js::Call& call) -> JSValueRef {
                auto combo = combo_argument(call);
                if (!combo) return nullptr;
                // Always, entry or not: also lets go of a block an OnDown of the combination took.
                hooks::unblock_hotkey(owner, combo->vk, combo->modifiers);
                std::erase_if(registry->hotkeys, [&](const ScriptHotkeyBinding& b) {
                  return b.combo.vk == combo->vk && b.combo.modifiers == combo->modifiers;
                });
                return call.undefined();
              })
      .method("OnDown", register_into(&ScriptCallbacks::hotkey_down, block_owner, registry))
      .method("OnUp",
              [registry](const js::Call& call) -> JSValueRef {
                auto text = call.arg_text(0);
                if (!text) return nullptr;
                ScriptHotkeyUpBinding binding;
                binding.callback = js::Value(call.ctx, call.arg(1));
                binding.device_id = read_string_option(call.ctx, call.arg(2), "deviceId");
                auto combo = hooks::parse_key_combo(*text);
                if (!combo) return call.throw_error(combo.error());
                binding.combo = *combo;
                registry->hotkey_up.push_back(std::move(binding));
                registry->handler_added();
                return call.undefined();
              })
      .register_global();
}

}  // namespace vornic::scripting::api
