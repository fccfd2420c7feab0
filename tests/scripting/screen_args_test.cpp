/*
 * Checks how raw script values become a search region and a match threshold, using a bare
 * JavaScript context without a screen or a shell. Values come from evaluated source snippets, and
 * a null reference stands for an argument that was not passed. The two readers treat failure
 * differently: parse_region hands back an exception for the caller to pass on, while
 * read_threshold has no exception parameter and falls back to its default. One context serves a
 * whole test, so globals set by one snippet are visible to the next.
 */
#include "scripting/api/screen_args.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scripting/js/context.h"
#include "scripting/js/string.h"
#include "scripting/js/value.h"

namespace vornic::scripting::api {
namespace {

class ScreenArgsTest : public ::testing::Test {
 protected:
  // For snippets that must evaluate cleanly. A throw is reported as a test failure and the value
  // returned is then null, which parse_region would take for an absent argument.
  JSValueRef eval(const std::string& source) {
    const js::String text(source);
    JSValueRef exception = nullptr;
    JSValueRef value = JSEvaluateScript(ctx_.get(), text.get(), nullptr, nullptr, 1, &exception);
    EXPECT_EQ(exception, nullptr) << source;
    return value;
  }
  // The thrown value's constructor name and message.
  std::string thrown(JSValueRef exception) {
    // The exception is passed as the argument of a small script function, so name and message are
    // read by the engine itself. The snippet is in parentheses so that it evaluates to the
    // function.
    JSValueRef ignored = nullptr;
    JSObjectRef fn = JSValueToObject(ctx_.get(), eval("(e => e.constructor.name + ': ' + e.message)"), &ignored);
    JSValueRef text = JSObjectCallAsFunction(ctx_.get(), fn, nullptr, 1, &exception, &ignored);
    return js::to_string(ctx_.get(), text, &ignored);
  }
  js::Context ctx_;
};

TEST_F(ScreenArgsTest, RegionsAreReadWithTheEcmascriptConversions) {
  // Integers truncate towards zero and wrap modulo 2^32: 1.9 gives 1, -1.5 gives -1, and 2^32 + 3
  // gives 3. Width and height are unsigned, so -1 becomes 4294967295, while x and y are signed, so
  // 2^31 becomes the minimum and -(2^31) - 1 becomes 2147483647. NaN, Infinity and missing
  // properties give 0. Arrays, functions and inherited properties count, as the value just has to
  // be an object.
  const struct {
    const char* source;  // nullptr: the argument is absent
    std::optional<SearchRegion> want;
  } cases[] = {
      {nullptr, std::nullopt},
      {"undefined", std::nullopt},
      {"null", std::nullopt},
      {"({x: 1.9, y: -1.5, width: '20', height: 10})", SearchRegion{1, -1, 20, 10}},
      {"({})", SearchRegion{0, 0, 0, 0}},
      {"[]", SearchRegion{0, 0, 0, 0}},
      {"Object.assign(() => 0, {x: 5, width: 3})", SearchRegion{5, 0, 3, 0}},
      {"Object.create({x: 7, y: 8, width: 9, height: 10})", SearchRegion{7, 8, 9, 10}},
      {"({x: 2 ** 32 + 3, y: NaN, width: -1, height: Infinity})", SearchRegion{3, 0, 4294967295u, 0}},
      {"({x: 2 ** 31, y: -(2 ** 31) - 1, width: 2 ** 32, height: '0x10'})",
       SearchRegion{std::numeric_limits<std::int32_t>::min(), 2147483647, 0, 16}},
  };
  for (const auto& c : cases) {
    JSValueRef exception = nullptr;
    const auto region = parse_region(ctx_.get(), c.source ? eval(c.source) : nullptr, &exception);
    EXPECT_EQ(exception, nullptr) << (c.source ? c.source : "absent");
    EXPECT_EQ(region, c.want) << (c.source ? c.source : "absent");
  }
}

TEST_F(ScreenArgsTest, RegionsOfOtherTypesThrowATypeError) {
  // All of these are primitives. The string holds four plausible numbers but is still refused, not
  // parsed.
  for (const char* source : {"'0,0,10,10'", "42", "true", "Symbol('r')", "10n"}) {
    JSValueRef exception = nullptr;
    EXPECT_FALSE(parse_region(ctx_.get(), eval(source), &exception));
    ASSERT_NE(exception, nullptr) << source;
    EXPECT_EQ(thrown(exception), "TypeError: region must be an object with { x, y, width, height }") << source;
  }
}

TEST_F(ScreenArgsTest, AThrowingReadStopsTheRegionWithItsOwnException) {
  // Declared with var at the top level, so the getters in later snippets can push to the same
  // array.
  eval("var reads = []");
  // Properties are read and converted one at a time, in the order x, y, width, height. In the
  // second row x is logged, y throws while converting, and the width getter must not run, leaving
  // "x". In the third, width is read but its symbol cannot convert, so "w" is logged and height is
  // never reached.
  const struct {
    const char* source;
    const char* error;
    const char* reads;
  } cases[] = {
      {"({get x() { reads.push('x'); throw new RangeError('no x'); }, get y() { reads.push('y'); return 1; }})",
       "RangeError: no x", "x"},
      {"({get x() { reads.push('x'); return 1; }, y: {valueOf() { throw new Error('bad y'); }},"
       " get width() { reads.push('w'); return 1; }})",
       "Error: bad y", "x"},
      {"({x: 1, y: 2, get width() { reads.push('w'); return Symbol(); }, get height() { reads.push('h'); }})",
       "TypeError: Cannot convert a symbol to a number", "w"},
  };
  for (const auto& c : cases) {
    eval("reads.length = 0");
    JSValueRef exception = nullptr;
    EXPECT_FALSE(parse_region(ctx_.get(), eval(c.source), &exception));
    ASSERT_NE(exception, nullptr) << c.source;
    EXPECT_EQ(thrown(exception), c.error);
    JSValueRef ignored = nullptr;
    EXPECT_EQ(js::to_string(ctx_.get(), eval("reads.join()"), &ignored), c.reads) << c.source;
  }
}

TEST_F(ScreenArgsTest, ThresholdDefaultsAndConversions) {
  // Undefined and absent mean 0.8, but null converts to 0. A conversion that throws also ends at
  // 0.8, whereas a string that is no number converts without throwing and stays NaN.
  const struct {
    const char* source;
    float want;  // NaN compared as NaN
  } cases[] = {
      {nullptr, 0.8f},    {"undefined", 0.8f},       {"null", 0.0f},
      {"0.9", 0.9f},      {"'0.5'", 0.5f},           {"({valueOf() { throw new Error('no'); }})", 0.8f},
      {"Symbol()", 0.8f}, {"'high'", std::nanf("")},
  };
  for (const auto& c : cases) {
    const float got = read_threshold(ctx_.get(), c.source ? eval(c.source) : nullptr);
    // NaN is unequal to itself, so EXPECT_EQ could not pass for that row.
    if (std::isnan(c.want))
      EXPECT_TRUE(std::isnan(got)) << c.source;
    else
      EXPECT_EQ(got, c.want) << (c.source ? c.source : "absent");
  }
}

}  // namespace
}  // namespace vornic::scripting::api
