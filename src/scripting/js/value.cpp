/*
 * Holds engine values, converts them to C++ types, builds errors and calls script functions. The
 * conversions to text and numbers clear the exception slot first and judge success by it
 * afterwards; the 32-bit ones add plain arithmetic to to_number. make_type_error and
 * call_with_undefined_this take their constructor and call function from the context's intrinsics,
 * not from the globals a script can change.
 */
#include "scripting/js/value.h"

#include <cmath>
#include <limits>
#include <vector>

#include "scripting/js/context.h"
#include "scripting/js/string.h"

namespace vornic::scripting::js {

// Keeps the global context instead of the one passed in, which may belong to a single call,
// because the value is unprotected later through the stored one.
Value::Value(JSContextRef ctx, JSValueRef value)
    : ctx_(ctx != nullptr ? JSContextGetGlobalContext(ctx) : nullptr), value_(value) {
  if (value_ != nullptr) JSValueProtect(ctx_, value_);
}

void Value::reset() {
  if (value_ != nullptr) JSValueUnprotect(ctx_, value_);
  // Makes a second reset, or the destructor after a reset, do nothing; otherwise one protect would
  // be undone twice.
  value_ = nullptr;
}

std::optional<std::string> to_text(JSContextRef ctx, JSValueRef value, JSValueRef* exception) {
  *exception = nullptr;
  JSStringRef text = JSValueToStringCopy(ctx, value, exception);
  if (text == nullptr || *exception != nullptr) {
    if (text != nullptr) JSStringRelease(text);
    return std::nullopt;
  }
  String owned(text);
  return to_utf8(owned.get());
}

std::optional<double> to_number(JSContextRef ctx, JSValueRef value, JSValueRef* exception) {
  *exception = nullptr;
  const double d = JSValueToNumber(ctx, value, exception);
  if (*exception != nullptr) return std::nullopt;
  return d;
}

std::uint32_t uint32_from_double(double d) {
  // fmod of an infinity is NaN, and casting NaN to an integer is undefined, so both leave here.
  if (!std::isfinite(d)) return 0;
  double m = std::fmod(std::trunc(d), 4294967296.0);
  // fmod keeps the sign of its first operand, so a negative remainder is moved up into range: -1
  // becomes 4294967295. A value of 4294967297.5 is cut to 4294967297 and gives 1.
  if (m < 0) m += 4294967296.0;
  return static_cast<std::uint32_t>(m);
}

// The upper half of the unsigned range wraps to negative numbers: 3000000000 becomes -1294967296.
std::int32_t int32_from_double(double d) { return static_cast<std::int32_t>(uint32_from_double(d)); }

std::optional<std::int32_t> to_int32(JSContextRef ctx, JSValueRef value, JSValueRef* exception) {
  auto d = to_number(ctx, value, exception);
  if (!d) return std::nullopt;
  return int32_from_double(*d);
}

std::optional<std::uint32_t> to_uint32(JSContextRef ctx, JSValueRef value, JSValueRef* exception) {
  auto d = to_number(ctx, value, exception);
  if (!d) return std::nullopt;
  return uint32_from_double(*d);
}

// Casting a double outside the target range is undefined, so NaN and both ends are settled before
// the cast.
std::int64_t saturating_i64(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is exact as a double; anything at or above it saturates.
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

std::uint64_t saturating_u64(double d) {
  if (std::isnan(d) || d <= 0) return 0;
  // This is 2^64. The largest 64-bit integer has no exact double, so the test is against the power
  // of two just above it.
  if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(d);
}

JSValueRef make_string(JSContextRef ctx, std::string_view utf8) {
  String text(utf8);
  return JSValueMakeString(ctx, text.get());
}

bool is_function(JSContextRef ctx, JSValueRef value) {
  // The object test comes first because JSValueToObject would wrap a primitive in an object and
  // throw for undefined or null; for an object it has nothing to report, hence no exception slot.
  return JSValueIsObject(ctx, value) && JSObjectIsFunction(ctx, JSValueToObject(ctx, value, nullptr));
}

JSValueRef make_error(JSContextRef ctx, std::string_view message) {
  JSValueRef args[] = {make_string(ctx, message)};
  JSValueRef failed = nullptr;
  JSValueRef error = JSObjectMakeError(ctx, 1, args, &failed);
  if (error != nullptr) return error;
  // Making the error can itself be cut short, by a stop's termination above all: what cut
  // it short is thrown instead, never nothing (a null exception would throw nothing at all).
  return failed != nullptr ? failed : args[0];
}

JSValueRef make_type_error(JSContextRef ctx, std::string_view message) {
  const auto& intrinsics = Context::of(ctx).intrinsics();
  JSValueRef args[] = {make_string(ctx, message)};
  JSValueRef failed = nullptr;
  JSObjectRef error = JSObjectCallAsConstructor(ctx, intrinsics.type_error, 1, args, &failed);
  // Whatever stopped the constructor is thrown in place of the TypeError; a plain Error stands in
  // only when nothing was reported. Callers therefore get a value they can throw.
  if (error == nullptr) return failed != nullptr ? failed : make_error(ctx, message);
  return error;
}

JSValueRef call_with_undefined_this(JSContextRef ctx, JSValueRef function, std::span<const JSValueRef> args,
                                    JSValueRef* exception) {
  *exception = nullptr;
  const auto& intrinsics = Context::of(ctx).intrinsics();
  // call.call(function, undefined, ...args): `this` of the intrinsic call is the function.
  std::vector<JSValueRef> call_args;
  call_args.reserve(args.size() + 1);
  // The first argument of Function.prototype.call becomes `this`, so args {a, b} go out as
  // {undefined, a, b} and the callback receives just a and b.
  call_args.push_back(JSValueMakeUndefined(ctx));
  call_args.insert(call_args.end(), args.begin(), args.end());
  if (!JSValueIsObject(ctx, function)) {
    *exception = make_type_error(ctx, "callback is not a function");
    return nullptr;
  }
  JSObjectRef target = JSValueToObject(ctx, function, exception);
  if (target == nullptr) return nullptr;
  JSValueRef result =
      JSObjectCallAsFunction(ctx, intrinsics.function_call, target, call_args.size(), call_args.data(), exception);
  return *exception != nullptr ? nullptr : result;
}

}  // namespace vornic::scripting::js
