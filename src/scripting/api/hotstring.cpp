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
                JSValueRef thrown = nullptr;
                auto trigger = js::to_text(call.ctx, call.arg(0), &thrown);
                if (!trigger) return call.rethrow(thrown);
                ScriptHotstring entry{std::move(*trigger), {}};
                JSValueRef replacement = call.arg(1);
                if (JSValueIsObject(call.ctx, replacement) &&
                    JSObjectIsFunction(call.ctx, JSValueToObject(call.ctx, replacement, nullptr))) {
                  entry.action = js::Value(call.ctx, replacement);
                } else {
                  auto text = js::to_text(call.ctx, replacement, &thrown);
                  if (!text) return call.rethrow(thrown);
                  entry.action = std::move(*text);
                }
                registry->hotstrings.push_back(std::move(entry));
                registry->handler_added();
                return call.undefined();
              })
      .method("Unregister",
              [registry](const js::Call& call) -> JSValueRef {
                JSValueRef thrown = nullptr;
                auto trigger = js::to_text(call.ctx, call.arg(0), &thrown);
                if (!trigger) return call.rethrow(thrown);
                std::erase_if(registry->hotstrings, [&](const ScriptHotstring& h) { return h.trigger == *trigger; });
                return call.undefined();
              })
      .register_global();
}

}  // namespace vornic::scripting::api
