// Engine values seen from native code: an owning handle that keeps a value alive, the
// ECMAScript conversions the script API applies to its arguments, thrown errors, and calls
// of script functions.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vornic::scripting::js {

// Keeps one engine value reachable for the collector while the handle lives (protects it;
// copies protect again, the last one to go unprotects). Empty by default. Must be dropped
// on the context's thread, before the context.
class Value {
 public:
  Value() = default;
  Value(JSContextRef ctx, JSValueRef value);
  Value(const Value& other) : Value(other.ctx_, other.value_) {}
  Value(Value&& other) noexcept : ctx_(other.ctx_), value_(other.value_) { other.value_ = nullptr; }
  Value& operator=(Value other) noexcept {
    std::swap(ctx_, other.ctx_);
    std::swap(value_, other.value_);
    return *this;
  }
  ~Value() { reset(); }

  void reset();
  JSValueRef get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  JSGlobalContextRef ctx_ = nullptr;
  JSValueRef value_ = nullptr;
};

// The conversions below set `*exception` to what the conversion threw (a Symbol, an object
// whose valueOf or toString throws) and then return nullopt.
std::optional<std::string> to_text(JSContextRef ctx, JSValueRef value, JSValueRef* exception);
std::optional<double> to_number(JSContextRef ctx, JSValueRef value, JSValueRef* exception);
std::optional<std::int32_t> to_int32(JSContextRef ctx, JSValueRef value, JSValueRef* exception);
std::optional<std::uint32_t> to_uint32(JSContextRef ctx, JSValueRef value, JSValueRef* exception);

// ECMAScript ToInt32 / ToUint32 of a number: NaN and infinities give 0, otherwise the
// value truncated towards zero and taken modulo 2^32.
std::int32_t int32_from_double(double d);
std::uint32_t uint32_from_double(double d);
// Saturating conversions: truncated towards zero, clamped to the type's range, NaN gives 0.
std::int64_t saturating_i64(double d);
std::uint64_t saturating_u64(double d);

JSValueRef make_string(JSContextRef ctx, std::string_view utf8);

// Whether `value` is an object that can be called.
bool is_function(JSContextRef ctx, JSValueRef value);

// A new plain `Error` with `message`, made with the realm's own Error constructor (a script
// that replaced the global `Error` does not change what we throw).
JSValueRef make_error(JSContextRef ctx, std::string_view message);
// A new `TypeError` from the constructor captured before the script's body ran.
JSValueRef make_type_error(JSContextRef ctx, std::string_view message);

// Calls `function` with `this` undefined, through the captured Function.prototype.call, so a
// strict callback sees `this === undefined` (a direct call would pass the global object).
// Returns the result, or nullptr with `*exception` set when it threw or cannot be called.
JSValueRef call_with_undefined_this(JSContextRef ctx, JSValueRef function, std::span<const JSValueRef> args,
                                    JSValueRef* exception);

}  // namespace vornic::scripting::js
