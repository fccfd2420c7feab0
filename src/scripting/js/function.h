// Native functions that scripts call: the methods of every script global.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <functional>
#include <span>
#include <string_view>

namespace vornic::scripting::js {

// One call of a native function as its closure sees it.
struct Call {
  JSContextRef ctx;
  JSValueRef self;  // `this`; undefined when the engine gave none
  std::span<const JSValueRef> args;
  JSValueRef* exception;  // set it (or use the throw_ helpers) to throw

  // The i-th argument; a missing one is undefined.
  JSValueRef arg(std::size_t i) const { return i < args.size() ? args[i] : JSValueMakeUndefined(ctx); }
  JSValueRef undefined() const { return JSValueMakeUndefined(ctx); }
  // Throws `thrown` (for example what a conversion threw) and gives the value to return.
  JSValueRef rethrow(JSValueRef thrown) const {
    *exception = thrown;
    return nullptr;
  }
  JSValueRef throw_error(std::string_view message) const;
  JSValueRef throw_type_error(std::string_view message) const;
};

// What a method does; its lambda captures are the method's captured values, owned by the
// function object and destroyed with it.
using NativeFn = std::function<JSValueRef(const Call&)>;

// A function object of the context's realm calling `fn`: `name` "" and `length` 0 as own
// properties, Function.prototype as prototype, not a constructor (`new` throws the engine's
// TypeError). A C++ exception escaping `fn` reaches the script as an Error.
JSObjectRef make_native_function(JSContextRef ctx, NativeFn fn);

}  // namespace vornic::scripting::js
