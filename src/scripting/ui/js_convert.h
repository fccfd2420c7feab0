// Conversions between the panel's JSON values and script values, and the argument readers
// of the panel's builders. The readers run script code (getters, toString, valueOf), so
// builders call them before they touch the panel.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "scripting/script_state.h"

namespace vornic::scripting {

// Deepest nesting a value given to the panel may have: what the state file can store.
inline constexpr std::size_t kUiValueMaxDepth = kStoredValueMaxDepth;
// Most elements read from one array-like; a larger `length` is refused, not walked.
inline constexpr std::size_t kUiMaxArrayItems = std::size_t{1} << 24;

// The script value of `value`: null, boolean, number (every number a double), string,
// array, or a new plain object whose members are own properties in ascending name order
// (a member named "__proto__" stays a member). Each call makes new objects. Nullptr with
// `*exception` set when the engine refuses (when `exception` is given).
JSValueRef json_to_js_value(JSContextRef ctx, const nlohmann::json& value, JSValueRef* exception = nullptr);

// The JSON of a script value: undefined, null, NaN, infinities, BigInt and Symbol give
// null; an object with a numeric `length` gives an array of its elements; any other object
// one member per own property (unreadable ones left out). Throws (sets `*exception`, gives
// none) for a value that contains itself, one nested deeper than kUiValueMaxDepth, and an
// array-like longer than kUiMaxArrayItems.
std::optional<nlohmann::json> js_to_json_value(JSContextRef ctx, JSValueRef value, JSValueRef* exception);

// The texts of an array-like (elements whose read or conversion throws are skipped); empty
// for anything that is not an object with a numeric `length`. Throws only for a length over
// kUiMaxArrayItems.
std::optional<std::vector<std::string>> js_array_to_strings(JSContextRef ctx, JSValueRef value, JSValueRef* exception);

// "" for undefined, null and a value whose conversion throws; else its ToString.
std::string optional_string_arg(JSContextRef ctx, JSValueRef value);

// The `filters` texts of a file picker's options argument into `out`: empty when the
// options are not an object or the list is missing, unreadable or empty. False (with
// `*exception` set) only when js_array_to_strings throws.
bool read_filters_option(JSContextRef ctx, JSValueRef options, std::vector<std::string>& out, JSValueRef* exception);

}  // namespace vornic::scripting
