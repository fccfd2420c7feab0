// The texts with which the record readers reject a JSON value.
//
// Every message is built from one of five fixed openings followed by what was met and what
// was expected:
//   missing field `scan_code`
//   unknown variant `keyboard`, expected one of `Keyboard`, `Mouse`, `Hid`
//   invalid type: floating point `1.0`, expected u32
//   invalid value: integer `65536`, expected u16
//   invalid length 2, expected struct KeyEventData with 5 elements
//
// What was met is described from the JSON value: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"abc\"", "sequence", "map". How numbers are classified:
// - A value the JSON parser stored as an integer (signed or unsigned) is an integer, so
//   "-0" is the integer 0 and fits every field, unsigned ones included.
// - A value stored as a floating-point number is never an integer, whatever its value:
//   1.0, 1e3 and also integers too large for 64 bits (which the parser can only hold as
//   floating point, e.g. 18446744073709551616) are invalid-type errors, never invalid values.
//
// Every message is valid UTF-8 whatever the input held: texts met are quoted with escapes
// (control characters as \u{..}, bytes that are not UTF-8 as \x{..}).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vornic::records::json_error {

// "missing field `NAME`"
std::string missing_field(std::string_view field);

// "unknown variant `GOT`, expected one of `A`, `B`, `C`"
std::string unknown_variant(std::string_view got, std::initializer_list<std::string_view> expected);

// "invalid type: <what value is>, expected EXPECTED"
std::string invalid_type(const nlohmann::json& got, std::string_view expected);

// "invalid value: <what>, expected EXPECTED"; `what` is already described (e.g. by integer()).
std::string invalid_value(std::string_view what, std::string_view expected);

// "invalid length N, expected EXPECTED"
std::string invalid_length(std::size_t length, std::string_view expected);

// Descriptions of what was met.
std::string unexpected(const nlohmann::json& value);
std::string integer(long long value);
std::string integer(unsigned long long value);

// Expected texts of the array forms.
// "struct NAME with N elements" (too few elements for a record)
std::string struct_with_elements(std::string_view name, std::size_t count);
// "struct variant NAME with N elements" (too few elements for a tagged alternative)
std::string variant_with_elements(std::string_view name, std::size_t count);
// "N elements in sequence" / "1 element in sequence" (too many, for data reached through a tag)
std::string elements_in_sequence(std::size_t count);
// Too many elements for a record read directly from the value.
inline constexpr std::string_view FEWER_ELEMENTS_IN_ARRAY = "fewer elements in array";

// Appends `text` with escapes so that the result is valid UTF-8 and shows control characters.
void append_escaped(std::string& out, std::string_view text);

}  // namespace vornic::records::json_error
