// Evaluating small scripts in a context of our own, for the engine-layer tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "scripting/js/context.h"
#include "scripting/js/string.h"
#include "scripting/js/value.h"

namespace vornic::scripting::js::testing {

// The completion value of `source` as text, or "threw: " and the thrown value's text.
inline std::string eval(JSContextRef ctx, std::string_view source) {
  String script(source);
  JSValueRef thrown = nullptr;
  JSValueRef result = JSEvaluateScript(ctx, script.get(), nullptr, nullptr, 1, &thrown);
  if (thrown != nullptr || result == nullptr) return "threw: " + display_text(ctx, thrown);
  return display_text(ctx, result);
}

inline void set_global(JSContextRef ctx, const char* name, JSValueRef value) {
  String key(name);
  JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), key.get(), value, kJSPropertyAttributeNone, nullptr);
}

}  // namespace vornic::scripting::js::testing
