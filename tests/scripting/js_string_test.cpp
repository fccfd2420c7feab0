// Text between the engine and our UTF-8.
#include "scripting/js/string.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "runtime/cancellation_token.h"
#include "scripting/js/context.h"
#include "scripting/js/function.h"

namespace vornic::scripting::js {
namespace {

TEST(JsString, RoundTripsAndEscapesUnpairedSurrogates) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {u"plain", "plain"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},  // NUL kept
      {u"\u00e9\u20ac\U0001F600", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {std::u16string{u'x', char16_t(0xD800)}, "x\\uD800"},
      {std::u16string{char16_t(0xDC0A), u'y'}, "\\uDC0Ay"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_to_utf8(reinterpret_cast<const JSChar*>(c.utf16.data()), c.utf16.size()), c.utf8);
  }
  // UTF-8 in, as the engine sees it; a broken byte becomes U+FFFD.
  String text(std::string("a\0\xff\xf0\x9f\x98\x80", 7));
  ASSERT_EQ(JSStringGetLength(text.get()), 5u);
  const JSChar* units = JSStringGetCharactersPtr(text.get());
  EXPECT_EQ(units[1], 0);
  EXPECT_EQ(units[2], 0xFFFD);
  EXPECT_EQ(units[3], 0xD83D);
}

TEST(JsContext, EvaluatesAndShowsWhatWasThrown) {
  Context context;
  JSValueRef thrown = nullptr;
  EXPECT_TRUE(context.evaluate("1 + 1", &thrown));
  EXPECT_FALSE(context.evaluate("throw new TypeError('no \\0 way')", &thrown));
  EXPECT_EQ(display_text(context.get(), thrown), std::string("TypeError: no \0 way", 19));
  EXPECT_FALSE(context.evaluate("throw { toString() { throw 1; } }", &thrown));
  EXPECT_EQ(display_text(context.get(), thrown), "(an error whose text cannot be read)");
}

TEST(JsContext, ACancelledTokenTerminatesABusyLoop) {
  Context context;
  runtime::CancellationToken token;
  context.terminate_on_cancel(token);
  token.cancel();
  JSValueRef thrown = nullptr;
  EXPECT_FALSE(context.evaluate("while (true) {}", &thrown));
  EXPECT_TRUE(context.terminated_by_stop());
}

// An engine call made inside one of our functions can catch the stop's termination, which
// then ends only that call. The next look at the stop must terminate the script again, or a
// stopped script would run on for good.
TEST(JsContext, ATerminationThatANativeCallCaughtIsThrownAgain) {
  auto done = std::make_shared<std::promise<std::pair<bool, int>>>();
  std::thread([done] {
    Context context;
    runtime::CancellationToken token;
    context.terminate_on_cancel(token);
    int swallowed = 0;
    JSObjectRef swallow = make_native_function(context.get(), [&](const Call& call) {
      String loop("for (;;) {}");
      JSValueRef caught = nullptr;
      (void)JSEvaluateScript(call.ctx, loop.get(), nullptr, nullptr, 1, &caught);
      ++swallowed;
      return call.undefined();
    });
    String name("swallow");
    JSObjectSetProperty(context.get(), context.global(), name.get(), swallow, kJSPropertyAttributeNone, nullptr);
    token.cancel();
    JSValueRef thrown = nullptr;
    const bool finished = context.evaluate("swallow(); swallow(); for (;;) {}", &thrown);
    done->set_value({finished, swallowed});
  }).detach();
  auto outcome = done->get_future();
  // The bound only turns the old hang into a failure.
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the stopped script ran on after its first termination was caught";
  const auto [finished, swallowed] = outcome.get();
  EXPECT_FALSE(finished);
  EXPECT_EQ(swallowed, 2);
}

TEST(JsContext, AnUncancelledTokenLetsLongWorkFinish) {
  Context context;
  runtime::CancellationToken token;
  context.terminate_on_cancel(token);
  JSValueRef thrown = nullptr;
  // Long enough to pass several looks at the token.
  EXPECT_TRUE(context.evaluate("let s = 0; for (let i = 0; i < 3e7; ++i) s += i;", &thrown));
  EXPECT_FALSE(context.terminated_by_stop());
}

}  // namespace
}  // namespace vornic::scripting::js
