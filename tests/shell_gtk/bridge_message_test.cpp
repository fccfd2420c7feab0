#include "shell/gtk/bridge_message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

namespace vornic::shell::gtk {
namespace {

constexpr std::string_view kKey = "00112233445566778899aabbccddeeff";

std::string head(std::string_view command) {
  return std::string(R"({"key":")") + std::string(kKey) + R"(","cmd":")" + std::string(command) +
         R"(","args":{"x":")";
}

TEST(BridgeMessageSize, EachCommandIsHeldToItsLimitFromTheHeadAlone) {
  const struct {
    const char* what;
    std::string head;
    std::size_t length;
    bool fits;
  } cases[] = {
      {"small command at its limit", head("get_key_name"), kMaxSmallBridgeMessage, true},
      {"small command past it", head("get_key_name"), kMaxSmallBridgeMessage + 1, false},
      {"record push past the small limit", head("update_macros"), kMaxSmallBridgeMessage + 1, true},
      {"script body past the small limit", head("run_script"), std::size_t{200} << 20, true},
      {"record push at the limit", head("update_profiles"), kMaxBridgeMessage, true},
      {"record push past it", head("update_profiles"), kMaxBridgeMessage + 1, false},
      {"a name that only starts like one", head("update_macros_x"), kMaxSmallBridgeMessage + 1, false},
      {"an escaped name", head("update\\u005fmacros"), kMaxSmallBridgeMessage + 1, false},
      {"the name cut off", head("update_macros").substr(0, 50), kMaxSmallBridgeMessage + 1, false},
      {"no head at all", "", kMaxSmallBridgeMessage + 1, false},
      {"the command before the key", R"({"cmd":"update_macros","key":"00"})", kMaxSmallBridgeMessage + 1,
       false},
  };
  for (const auto& c : cases) {
    const auto checked = check_bridge_message_size(c.head, c.length);
    EXPECT_EQ(bool(checked), c.fits) << c.what;
    if (!checked) {
      const std::string want = "not a bridge message: at least " + std::to_string(c.length) + " bytes is over";
      EXPECT_EQ(checked.error().rfind(want, 0), 0u) << checked.error();
    }
  }
}

class BridgeMessageTest : public ::testing::Test {
 protected:
  BridgeMessageTest() : context_(jsc_context_new()) {}
  ~BridgeMessageTest() override { g_object_unref(context_); }

  // The value of `source` in the context, as the web view hands a posted message over.
  JSCValue* value(const std::string& source) {
    JSCValue* v = jsc_context_evaluate(context_, source.c_str(), -1);
    values_.push_back(v);
    return v;
  }
  void TearDown() override {
    for (JSCValue* v : values_) g_object_unref(v);
  }

  JSCContext* context_;
  std::vector<JSCValue*> values_;
};

TEST_F(BridgeMessageTest, MessagesAreReadAsTheProtocolSays) {
  auto call = read_bridge_message(value("'" + head("get_key_name") + "a\"}}'"), kKey);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "get_key_name");
  EXPECT_EQ(call->payload.json(), Json({{"x", "a"}}));
  for (const char* not_text : {"42", "({key: 'k'})", "null"}) {
    auto refused = read_bridge_message(value(not_text), kKey);
    ASSERT_FALSE(refused) << not_text;
    EXPECT_EQ(refused.error(), "not a bridge message") << not_text;
  }
  auto wrong = read_bridge_message(value(R"('{"key":"ff","cmd":"x"}')"), kKey);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "wrong key");
}

// A 100 MiB argument to a command that takes small ones is refused from its length and head:
// the text is never converted or parsed, which alone took seconds.
TEST_F(BridgeMessageTest, AnOversizedMessageIsRefusedAtOnce) {
  // Flat, as a message arriving from the page is (a scan resolves the concatenation).
  JSCValue* huge = value("const s = '" + head("get_key_name") +
                         "' + 'a'.repeat(100 * 1024 * 1024) + '\"}}';"
                         "s.indexOf('\\u0001'); s");
  ASSERT_TRUE(jsc_value_is_string(huge));
  // Processor time of this thread: the work the refusal did, which a busy machine does not
  // stretch the way it stretches the wall clock.
  const auto thread_cpu_time = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  const auto started = thread_cpu_time();
  auto refused = read_bridge_message(huge, kKey);
  const auto took = thread_cpu_time() - started;
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("is over the limit of 16777216 bytes"), std::string::npos)
      << refused.error();
  EXPECT_LT(took, std::chrono::milliseconds(100))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

}  // namespace
}  // namespace vornic::shell::gtk
