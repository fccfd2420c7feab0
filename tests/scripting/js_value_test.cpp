// The engine layer the script API is written on: conversions, thrown errors, calls back into
// scripts and native functions.
#include "scripting/js/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "js_test_support.h"
#include "scripting/js/function.h"

namespace vornic::scripting::js {
namespace {

using testing::eval;
using testing::set_global;

// Both conversions drop the fraction toward zero and then wrap modulo 2^32; the signed result is
// the same 32 bits read as two's complement. So -1.9 becomes -1, which is 4294967295 unsigned, and
// 2^32 + 5 becomes 5. NaN and the infinities have no such remainder and give 0.
TEST(JsValue, IntegerConversionsOfNumbers) {
  struct Case {
    double in;
    std::int32_t i32;
    std::uint32_t u32;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The smallest int32 is written as -2147483647 - 1 because the literal 2147483648 does not fit a
  // 32-bit int.
  const Case cases[] = {
      {0.0, 0, 0},
      {-0.0, 0, 0},
      {1.9, 1, 1},
      {-1.9, -1, 4294967295u},
      {2147483648.0, -2147483647 - 1, 2147483648u},
      {4294967296.0 + 5, 5, 5},
      {-4294967296.0 * 3 - 1, -1, 4294967295u},
      {1e20, 1661992960, 1661992960u},
      {std::nan(""), 0, 0},
      {inf, 0, 0},
      {-inf, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(int32_from_double(c.in), c.i32) << c.in;
    EXPECT_EQ(uint32_from_double(c.in), c.u32) << c.in;
  }
}

// Out-of-range input clamps to the nearest limit here instead of wrapping: 9.3e18 is above the
// int64 maximum but below the uint64 one, so only the signed result clamps, and -42.7 gives -42
// signed but 0 unsigned. NaN still gives 0. The literal 9007199254740993 is 2^53 + 1, which a
// double cannot hold, so it has already become 9007199254740992 before the call.
TEST(JsValue, SaturatingSixtyFourBitConversions) {
  struct Case {
    double in;
    std::int64_t i64;
    std::uint64_t u64;
  };
  constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
  constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
  constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {42.7, 42, 42},
      {-42.7, -42, 0},
      {9007199254740993.0, 9007199254740992, 9007199254740992u},
      {9.3e18, i64_max, 9300000000000000000u},
      {-9.3e18, i64_min, 0},
      {1e30, i64_max, u64_max},
      {std::numeric_limits<double>::infinity(), i64_max, u64_max},
      {std::nan(""), 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturating_i64(c.in), c.i64) << c.in;
    EXPECT_EQ(saturating_u64(c.in), c.u64) << c.in;
  }
}

TEST(JsValue, ConversionsOfScriptValuesAndWhatTheyThrow) {
  Context context;
  auto ctx = context.get();
  JSValueRef thrown = nullptr;
  // The exception slot is null, so a source that throws would only show up as a null value; the
  // sources passed here throw when converted, not when evaluated.
  auto value_of = [&](const char* source) {
    String script(source);
    return JSEvaluateScript(ctx, script.get(), nullptr, nullptr, 1, nullptr);
  };
  EXPECT_EQ(to_int32(ctx, value_of("'-7.5'"), &thrown), -7);
  // The object's valueOf runs first and its -1 then wraps to 2^32 - 1.
  EXPECT_EQ(to_uint32(ctx, value_of("({ valueOf() { return -1; } })"), &thrown), 4294967295u);
  EXPECT_EQ(to_text(ctx, value_of("[1, 2]"), &thrown), "1,2");
  // NUL and an unpaired surrogate survive the way out.
  EXPECT_EQ(to_text(ctx, value_of("'a\\0b\\uD800'"), &thrown), std::string("a\0b\\uD800", 9));

  EXPECT_EQ(to_text(ctx, value_of("Symbol('s')"), &thrown), std::nullopt);
  ASSERT_NE(thrown, nullptr);
  EXPECT_TRUE(display_text(ctx, thrown).starts_with("TypeError")) << display_text(ctx, thrown);
  // The slot still holds the TypeError from the symbol, so reading "mine" afterwards also shows
  // that a new failure replaces an older one.
  EXPECT_EQ(to_number(ctx, value_of("({ valueOf() { throw 'mine'; } })"), &thrown), std::nullopt);
  EXPECT_EQ(display_text(ctx, thrown), "mine");
}

TEST(JsValue, ErrorsAreTheRealmsOwnWhateverTheScriptReassigned) {
  Context context;
  auto ctx = context.get();
  // The real constructors must be saved before the globals are overwritten, since the checks below
  // compare against them.
  eval(ctx, "var RealTypeError = TypeError; var RealError = Error; TypeError = null; Error = function() {};");
  set_global(ctx, "e", make_error(ctx, "plain failure"));
  set_global(ctx, "t", make_type_error(ctx, "Invalid window ID"));
  // instanceof alone would also accept a subclass such as TypeError; comparing the prototype pins
  // it to a plain Error.
  EXPECT_EQ(eval(ctx, "e instanceof RealError && Object.getPrototypeOf(e) === RealError.prototype"), "true");
  EXPECT_EQ(eval(ctx, "String(e.message)"), "plain failure");
  EXPECT_EQ(eval(ctx, "t instanceof RealTypeError && t.name + ': ' + t.message"), "TypeError: Invalid window ID");
}

// The callback has to be strict: a sloppy function would see the global object in place of an
// undefined this, and the first entry of seen would be false.
TEST(JsValue, CallbacksAreCalledWithThisUndefined) {
  Context context;
  auto ctx = context.get();
  // Even a script that replaced Function.prototype.call gets the real one.
  eval(ctx,
       "var seen; function cb(a, b) { 'use strict'; seen = [this === undefined, a, b].join(); return a + b; }"
       "Function.prototype.call = function() { throw new Error('replaced'); };");
  String name("cb");
  JSValueRef cb = JSObjectGetProperty(ctx, context.global(), name.get(), nullptr);
  JSValueRef args[] = {JSValueMakeNumber(ctx, 2), JSValueMakeNumber(ctx, 3)};
  JSValueRef thrown = nullptr;
  JSValueRef result = call_with_undefined_this(ctx, cb, args, &thrown);
  ASSERT_EQ(thrown, nullptr) << display_text(ctx, thrown);
  EXPECT_EQ(JSValueToNumber(ctx, result, nullptr), 5);
  EXPECT_EQ(eval(ctx, "seen"), "true,2,3");

  // What cannot be called is an error, not a crash.
  for (JSValueRef not_callable : {JSValueMakeUndefined(ctx), JSValueRef(JSObjectMake(ctx, nullptr, nullptr))}) {
    EXPECT_EQ(call_with_undefined_this(ctx, not_callable, {}, &thrown), nullptr);
    ASSERT_NE(thrown, nullptr);
    EXPECT_TRUE(display_text(ctx, thrown).starts_with("TypeError")) << display_text(ctx, thrown);
  }
  // A throwing callback's value comes back.
  eval(ctx, "function bad() { throw new RangeError('nope'); }");
  String bad_name("bad");
  JSValueRef bad = JSObjectGetProperty(ctx, context.global(), bad_name.get(), nullptr);
  // Failure is signalled by a null result, with the thrown value in the slot.
  EXPECT_EQ(call_with_undefined_this(ctx, bad, {}, &thrown), nullptr);
  EXPECT_EQ(display_text(ctx, thrown), "RangeError: nope");
}

TEST(JsFunction, NativeMethodsAreNamelessZeroLengthAndNotConstructors) {
  Context context;
  auto ctx = context.get();
  set_global(ctx, "f", make_native_function(ctx, [](const Call& call) -> JSValueRef {
               JSValueRef thrown = nullptr;
               auto text = to_text(call.ctx, call.arg(1), &thrown);  // a missing argument is undefined
               if (!text) return call.rethrow(thrown);
               return make_string(call.ctx, *text + "/" + std::to_string(call.args.size()));
             }));
  EXPECT_EQ(eval(ctx, "typeof f"), "function");
  // Function.prototype itself has an empty name and length 0, so the values alone could be
  // inherited; hasOwn shows that the function carries both itself.
  EXPECT_EQ(eval(ctx, "JSON.stringify([f.name, f.length, Object.hasOwn(f, 'name'), Object.hasOwn(f, 'length')])"),
            R"(["",0,true,true])");
  EXPECT_EQ(eval(ctx, "f('a')"), "undefined/1");
  // The null is taken as this, leaving three arguments, of which index 1 is 'x'.
  EXPECT_EQ(eval(ctx, "f.call(null, 1, 'x', 3)"), "x/3");
  // Sixteen characters cover "threw: " (7) and "TypeError" (9), leaving the engine's message
  // wording out of the comparison.
  EXPECT_EQ(eval(ctx, "f(1, Symbol())").substr(0, 16), "threw: TypeError");
  EXPECT_EQ(eval(ctx, "try { new f(); 'constructed' } catch (e) { e instanceof TypeError }"), "true");
}

// A C++ exception must not unwind through the engine's frames, so it is turned into a script Error
// with a prefixed message.
TEST(JsFunction, AnExceptionOfOurOwnReachesTheScriptAsAnError) {
  Context context;
  auto ctx = context.get();
  set_global(ctx, "f", make_native_function(ctx, [](const Call&) -> JSValueRef { throw std::runtime_error("disk"); }));
  EXPECT_EQ(eval(ctx, "try { f() } catch (e) { e instanceof Error && e.message }"), "Internal error: disk");
}

TEST(JsFunction, CapturedValuesLiveAsLongAsTheFunction) {
  auto captured = std::make_shared<int>(7);
  {
    Context context;
    auto ctx = context.get();
    set_global(ctx, "f", make_native_function(ctx, [captured](const Call& call) -> JSValueRef {
                 return JSValueMakeNumber(call.ctx, *captured);
               }));
    // One reference is the local one and the other belongs to the function; the temporary lambda
    // is already gone.
    EXPECT_EQ(captured.use_count(), 2);
    JSGarbageCollect(ctx);
    EXPECT_EQ(eval(ctx, "f()"), "7");  // still reachable through the global
  }
  EXPECT_EQ(captured.use_count(), 1);  // released with the context
}

TEST(JsValue, AHandleKeepsItsValueAcrossCollections) {
  Context context;
  auto ctx = context.get();
  Value kept;
  {
    String script("({ tag: 'kept' })");
    kept = Value(ctx, JSEvaluateScript(ctx, script.get(), nullptr, nullptr, 1, nullptr));
  }
  // The copy must protect the object by itself: once kept is reset, no script variable refers to
  // it, and the collection could otherwise free it.
  Value copy = kept;
  kept.reset();
  JSGarbageCollect(ctx);
  set_global(ctx, "k", copy.get());
  EXPECT_EQ(eval(ctx, "k.tag"), "kept");
}

// Unlike utf16_to_utf8, which spells a lone surrogate out as a visible escape, this variant puts
// U+FFFD (EF BF BD) in its place. The expected literal is split because b is a hex digit and would
// be read as part of the last escape.
TEST(JsString, WindowTitlesReplaceUnpairedSurrogates) {
  const std::u16string title{u'a', char16_t(0xD800), u'b'};
  EXPECT_EQ(utf16_to_utf8_replacing(reinterpret_cast<const JSChar*>(title.data()), title.size()),
            "a\xef\xbf\xbd"
            "b");
}

}  // namespace
}  // namespace vornic::scripting::js
