/*
 * Converts script values to JSON and back by walking script objects through the JavaScriptCore C
 * API. A recursive converter carries the path of the objects it is inside and the caller's
 * exception slot, and shares one length check with the reader of string lists. Two kinds of
 * failure are kept apart: an exception raised while reading a single element or member drops just
 * that item, while a broken limit fills the caller's slot and an empty optional travels up the
 * recursion. In the other direction the JSON is written as text and the engine parses it.
 */
#include "scripting/ui/js_convert.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "scripting/js/context.h"
#include "scripting/js/string.h"
#include "scripting/js/value.h"

namespace vornic::scripting {

using nlohmann::json;

namespace {

JSValueRef get_property(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef* exception) {
  js::String key(name);
  return JSObjectGetProperty(ctx, object, key.get(), exception);
}

// The element count of an array-like: the `length` clamped to 0..2^32-1, rounded up (the
// indexes below it). None when the object has no numeric `length`; throws over the bound.
struct Length {
  bool array_like = false;
  std::size_t count = 0;
};
std::optional<Length> array_length(JSContextRef ctx, JSObjectRef object, JSValueRef* exception) {
  JSValueRef thrown = nullptr;
  JSValueRef length = get_property(ctx, object, "length", &thrown);
  // A `length` getter that throws makes the object count as not array-like. The exception stays in
  // `thrown`, so the caller's slot is untouched and the conversion goes on.
  if (thrown != nullptr || length == nullptr || !JSValueIsNumber(ctx, length)) return Length{};
  const double n = JSValueToNumber(ctx, length, &thrown);
  if (thrown != nullptr) return Length{};
  // Rounding up counts the indexes below a fractional length: 2.5 covers 0, 1 and 2, so it gives
  // 3, and -1 gives 0. NaN is replaced first because it would pass through std::clamp, and casting
  // it to an integer below is undefined.
  const double clamped = std::isnan(n) ? 0.0 : std::clamp(std::ceil(n), 0.0, 4294967295.0);
  // Exactly kUiMaxArrayItems still passes. An infinite length has become 4294967295 by now and is
  // refused here, before an element is read.
  if (clamped > static_cast<double>(kUiMaxArrayItems)) {
    *exception = js::make_error(
        ctx, fmt::format("Array-like of {} items is over the limit of {} items", clamped, kUiMaxArrayItems));
    return std::nullopt;
  }
  return Length{true, static_cast<std::size_t>(clamped)};
}

// One conversion run. An empty optional means that the exception slot is filled and the whole run
// must stop; a JSON null is an ordinary result.
class ToJson {
 public:
  ToJson(JSContextRef ctx, JSValueRef* exception) : ctx_(ctx), exception_(exception) {}

  std::optional<json> convert(JSValueRef value) {
    switch (JSValueGetType(ctx_, value)) {
      case kJSTypeUndefined:
      case kJSTypeNull:
      case kJSTypeSymbol:
      case kJSTypeBigInt: return json(nullptr);
      case kJSTypeBoolean: return json(JSValueToBoolean(ctx_, value));
      case kJSTypeNumber: {
        // The type is already known to be number, so no valueOf of the script runs and no
        // exception needs catching.
        const double d = JSValueToNumber(ctx_, value, nullptr);
        return std::isfinite(d) ? json(d) : json(nullptr);
      }
      case kJSTypeString: {
        JSValueRef ignored = nullptr;
        return json(js::to_string(ctx_, value, &ignored));
      }
      case kJSTypeObject: return object(JSValueToObject(ctx_, value, nullptr));
    }
    return json(nullptr);
  }

 private:
  std::optional<json> object(JSObjectRef object) {
    // Only the enclosing objects are searched. An object met twice side by side, as in {a: x, b:
    // x}, is converted twice, while x.self = x fails on the second visit.
    if (std::find(path_.begin(), path_.end(), object) != path_.end())
      return fail("Cannot convert a value that contains itself");
    // Tested before the push, so exactly kUiValueMaxDepth nested objects pass and the next one
    // fails; this also bounds the native recursion. Scalars in the deepest object do not count as
    // a level.
    if (path_.size() >= kUiValueMaxDepth)
      return fail(fmt::format("Value is nested deeper than {} levels", kUiValueMaxDepth));
    path_.push_back(object);
    auto out = members(object);
    // Without this a later sibling that refers to the same object would be taken for a cycle.
    path_.pop_back();
    return out;
  }

  std::optional<json> members(JSObjectRef object) {
    auto length = array_length(ctx_, object, exception_);
    if (!length) return std::nullopt;
    if (length->array_like) {
      json out = json::array();
      for (std::size_t i = 0; i < length->count; ++i) {
        JSValueRef thrown = nullptr;
        JSValueRef item = JSObjectGetPropertyAtIndex(ctx_, object, static_cast<unsigned>(i), &thrown);
        // A skipped element leaves no hole: when the second of three reads throws, the result has
        // two items and the third moves to index 1.
        if (thrown != nullptr || item == nullptr) continue;
        auto converted = convert(item);
        if (!converted) return std::nullopt;
        out.push_back(std::move(*converted));
      }
      return out;
    }
    json out = json::object();
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx_, object);
    if (names == nullptr) return out;
    const std::size_t count = JSPropertyNameArrayGetCount(names);
    std::optional<json> result = std::move(out);
    for (std::size_t i = 0; i < count; ++i) {
      JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
      // The engine lists inherited enumerable names too; a value holds its own only.
      if (!own_property(object, name)) continue;
      JSValueRef thrown = nullptr;
      JSValueRef member = JSObjectGetProperty(ctx_, object, name, &thrown);
      if (thrown != nullptr || member == nullptr) continue;
      auto converted = convert(member);
      if (!converted) {
        // Leaves the loop instead of returning, so that the copied name array is still released
        // below. The nested call has already filled the exception slot.
        result.reset();
        break;
      }
      (*result)[js::to_utf8(name)] = std::move(*converted);
    }
    JSPropertyNameArrayRelease(names);
    return result;
  }

  // Through the built-in captured before the script ran, so a script cannot redefine it;
  // a check that throws (a proxy's trap) leaves the name out.
  bool own_property(JSObjectRef object, JSStringRef name) {
    JSValueRef key = JSValueMakeString(ctx_, name);
    JSValueRef thrown = nullptr;
    JSValueRef own =
        JSObjectCallAsFunction(ctx_, js::Context::of(ctx_).intrinsics().has_own_property, object, 1, &key, &thrown);
    return thrown == nullptr && own != nullptr && JSValueToBoolean(ctx_, own);
  }

  std::nullopt_t fail(const std::string& message) {
    *exception_ = js::make_error(ctx_, message);
    return std::nullopt;
  }

  JSContextRef ctx_;
  JSValueRef* exception_;
  std::vector<JSObjectRef> path_;  // the objects being converted, outermost first
};

}  // namespace

// Invalid UTF-8 inside the strings is replaced with U+FFFD, where the default error handler of
// dump would throw.
JSValueRef json_to_js_value(JSContextRef ctx, const json& value, JSValueRef* exception) {
  // JSON.parse semantics: members become own data properties, so "__proto__" stays a member.
  js::String text(value.dump(-1, ' ', false, json::error_handler_t::replace));
  JSValueRef out = JSValueMakeFromJSONString(ctx, text.get());
  if (out == nullptr && exception != nullptr) *exception = js::make_error(ctx, "Value cannot be converted");
  return out;
}

std::optional<json> js_to_json_value(JSContextRef ctx, JSValueRef value, JSValueRef* exception) {
  *exception = nullptr;
  return ToJson(ctx, exception).convert(value);
}

std::optional<std::vector<std::string>> js_array_to_strings(JSContextRef ctx, JSValueRef value, JSValueRef* exception) {
  *exception = nullptr;
  std::vector<std::string> out;
  if (!JSValueIsObject(ctx, value)) return out;
  JSObjectRef object = JSValueToObject(ctx, value, nullptr);
  // An object without a numeric `length` comes back with a count of 0, so the loop does not run
  // and the list stays empty. None is returned just for a length over the limit.
  auto length = array_length(ctx, object, exception);
  if (!length) return std::nullopt;
  for (std::size_t i = 0; i < length->count; ++i) {
    JSValueRef thrown = nullptr;
    JSValueRef item = JSObjectGetPropertyAtIndex(ctx, object, static_cast<unsigned>(i), &thrown);
    if (thrown != nullptr || item == nullptr) continue;
    auto text = js::to_text(ctx, item, &thrown);
    if (text) out.push_back(std::move(*text));
  }
  return out;
}

std::string optional_string_arg(JSContextRef ctx, JSValueRef value) {
  if (JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value)) return {};
  JSValueRef thrown = nullptr;
  auto text = js::to_text(ctx, value, &thrown);
  return text ? std::move(*text) : std::string();
}

bool read_filters_option(JSContextRef ctx, JSValueRef options, std::vector<std::string>& out, JSValueRef* exception) {
  *exception = nullptr;
  // Cleared first, so that the early returns and the failure below leave an empty list and not the
  // caller's old content.
  out.clear();
  if (!JSValueIsObject(ctx, options)) return true;
  JSValueRef thrown = nullptr;
  JSValueRef filters = get_property(ctx, JSValueToObject(ctx, options, nullptr), "filters", &thrown);
  // A null list is not caught here; js_array_to_strings gives an empty list for it because it is
  // not an object.
  if (thrown != nullptr || filters == nullptr || JSValueIsUndefined(ctx, filters)) return true;
  auto list = js_array_to_strings(ctx, filters, exception);
  if (!list) return false;
  out = std::move(*list);
  return true;
}

}  // namespace vornic::scripting
