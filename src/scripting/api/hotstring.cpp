// The script global Hotstring: a typed text replaced by another, or answered by a callback.
// The typed text is watched by the keyboard dispatch; these methods only keep the list.
#include <algorithm>

#include "scripting/api/modules.h"
#include "scripting/api_object_builder.h"
#include "scripting/js/value.h"

namespace vornic::scripting::api {

void install_hotstring(JSContextRef ctx, const ScriptCallbacksPtr& registry) {
  ApiObjectBuilder("Hotstring", ctx)
      .method("Register",
              [registry](const js::Call& call) -> JSValueRef {
                auto trigger = call.arg_text(0);
                if (!trigger) return nullptr;
                ScriptHotstring entry{std::move(*trigger), {}};
                JSValueRef replacement = call.arg(1);
                if (call.arg_is_function(1)) {
                  entry.action = js::Value(call.ctx, replacement);
                } else {
                  auto text = call.arg_text(1);
                  if (!text) return nullptr;
                  entry.action = std::move(*text);
                }
                registry->hotstrings.push_back(std::move(entry));
                registry->hotstrings_changed();
                registry->handler_added();
                return call.undefined();
              })
      .method("Unregister",
              [registry](const js::Call& call) -> JSValueRef {
                auto trigger = call.arg_text(0);
                if (!trigger) return nullptr;
                std::erase_if(registry->hotstrings, [&](const ScriptHotstring& h) { return h.trigger == *trigger; });
                registry->hotstrings_changed();
                return call.undefined();
              })
      .register_global();
}

}  // namespace vornic::scripting::api
