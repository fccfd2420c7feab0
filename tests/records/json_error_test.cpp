#include "records/json_error.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vornic::records {
namespace {

using json = nlohmann::json;

TEST(JsonError, DescribesWhatWasMet) {
  struct Case {
    json value;
    const char* text;
  } cases[] = {
      {json(nullptr), "null"},
      {json(true), "boolean `true`"},
      {json(false), "boolean `false`"},
      {json::parse("-0"), "integer `0`"},  // "-0" is an integer
      {json::parse("-5"), "integer `-5`"},
      {json::parse("18446744073709551615"), "integer `18446744073709551615`"},
      {json::parse("18446744073709551616"), "floating point `1.8446744073709552e+19`"},  // beyond 64 bits
      {json::parse("-9223372036854775809"), "floating point `-9.223372036854776e+18`"},
      {json::parse("1.0"), "floating point `1.0`"},
      {json::parse("-0.0"), "floating point `-0.0`"},
      {json::parse("1e3"), "floating point `1000.0`"},
      {json::parse("2.5e-7"), "floating point `2.5e-07`"},
      {json("a\"b\\c\n\t\x01"), "string \"a\\\"b\\\\c\\n\\t\\u{1}\""},
      {json(std::string("ok\xFF\xC3\xA9", 5)), "string \"ok\\x{ff}\xC3\xA9\""},
      {json::array({1}), "sequence"},
      {json::object(), "map"},
      {json::binary({1, 2}), "byte array"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_error::unexpected(c.value), c.text);
}

TEST(JsonError, FixedOpenings) {
  EXPECT_EQ(json_error::missing_field("scan_code"), "missing field `scan_code`");
  EXPECT_EQ(json_error::unknown_variant("x", {"a", "b", "c"}), "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(json_error::unknown_variant("x", {"a", "b"}), "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(json_error::unknown_variant("x\n", {"a"}), "unknown variant `x\\n`, expected `a`");
  EXPECT_EQ(json_error::invalid_type(json(1.5), "u32"), "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(json_error::invalid_value(json_error::integer(70000ull), "u16"),
            "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(json_error::invalid_length(0, json_error::struct_with_elements("Macro", 4)),
            "invalid length 0, expected struct Macro with 4 elements");
  EXPECT_EQ(json_error::invalid_length(2, json_error::elements_in_sequence(1)),
            "invalid length 2, expected 1 element in sequence");
  EXPECT_EQ(json_error::invalid_length(3, json_error::elements_in_sequence(2)),
            "invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(json_error::invalid_length(6, json_error::FEWER_ELEMENTS_IN_ARRAY),
            "invalid length 6, expected fewer elements in array");
}

}  // namespace
}  // namespace vornic::records
