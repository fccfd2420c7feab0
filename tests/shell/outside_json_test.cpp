#include "shell/outside_json.h"

#include <gtest/gtest.h>

#include <string>

namespace vornic::shell {
namespace {

using nlohmann::json;

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(OutsideJson, NestingIsBoundedWithoutExhaustingTheStack) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"7", true},
      {nested(512), true},
      {nested(513), false},
      // Deep enough to overflow any recursive walk: refused, not a crash.
      {nested(1'000'000), false},
      {std::string(1'000'000, '['), false},  // unclosed: the bound is hit before the end
      {"{\"a\":" + nested(511) + "}", true},
      {"{\"a\":" + nested(512) + "}", false},
      // Brackets inside strings are text, not nesting.
      {"[\"" + std::string(2000, '[') + "\"]", true},
  };
  for (const auto& c : cases) {
    auto r = parse_outside_json(c.text, std::size_t{1} << 24);
    EXPECT_EQ(r.ok(), c.accepted) << c.text.substr(0, 40);
    if (!c.accepted && !r) {
      EXPECT_EQ(r.error(), "nested deeper than 512 levels");
    }
  }
}

TEST(OutsideJson, SizeAndSyntaxErrorsSayWhich) {
  auto big = parse_outside_json(std::string(11, ' '), 10);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "11 bytes is over the limit of 10 bytes");
  for (const char* text : {"", "{", "[1,]", "1 2", "{\"a\":1} x"}) {
    auto r = parse_outside_json(text, 100);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().rfind("invalid JSON: ", 0), 0u) << r.error();
  }
  auto fine = parse_outside_json(R"({"b":[1,{"c":null}],"a":"x"})", 100);
  ASSERT_TRUE(fine) << fine.error();
  EXPECT_EQ(*fine, json::parse(R"({"a":"x","b":[1,{"c":null}]})"));
}

TEST(OutsideJson, DepthOfABuiltValue) {
  json deep = json::array();
  for (int i = 0; i < 100'000; ++i) {
    json outer = json::array();
    outer.push_back(std::move(deep));  // moved: a copy would recurse through the whole value
    deep = std::move(outer);
  }
  EXPECT_FALSE(json_depth_within(deep));
  EXPECT_TRUE(json_depth_within(json(3), 0));
  EXPECT_TRUE(json_depth_within(json::parse(nested(512))));
  EXPECT_FALSE(json_depth_within(json::parse(nested(513))));
  EXPECT_FALSE(json_depth_within(json{{"a", {{"b", json::array()}}}}, 2));
}

}  // namespace
}  // namespace vornic::shell
