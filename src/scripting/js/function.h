// Native functions that scripts call: the methods of every script global.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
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

  // The i-th argument converted as every script global converts its arguments (ToString,
  // ToNumber, ToInt32, ToUint32; a missing one converts as undefined). When the conversion
  // throws, the call throws what it threw and nullopt comes back: return nullptr then.
  std::optional<std::string> arg_text(std::size_t i) const;
  std::optional<double> arg_number(std::size_t i) const;
  std::optional<std::int32_t> arg_int32(std::size_t i) const;
  std::optional<std::uint32_t> arg_uint32(std::size_t i) const;
  // Whether the i-th argument is a function (an object that can be called).
  bool arg_is_function(std::size_t i) const;
};

// What a method does; its lambda captures are the method's captured values, owned by the
// function object and destroyed with it.
using NativeFn = std::function<JSValueRef(const Call&)>;

// A function object of the context's realm calling `fn`: `name` "" and `length` 0 as own
// properties, Function.prototype as prototype, not a constructor (`new` throws the engine's
// TypeError). A C++ exception escaping `fn` reaches the script as an Error.
JSObjectRef make_native_function(JSContextRef ctx, NativeFn fn);

}  // namespace vornic::scripting::js
