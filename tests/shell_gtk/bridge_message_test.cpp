#include "shell/gtk/bridge_message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace vornic::shell::gtk {
namespace {

constexpr std::string_view kKey = "00112233445566778899aabbccddeeff";
#define CHUNK_TEXT "262144"
static_assert(kBridgeChunkLength == 262144, "CHUNK_TEXT spells the piece length");

std::string head(std::string_view command) {
  return std::string(R"({"key":")") + std::string(kKey) + R"(","cmd":")" + std::string(command) + R"(","args":{"x":")";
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
      {"the command before the key", R"({"cmd":"update_macros","key":"00"})", kMaxSmallBridgeMessage + 1, false},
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
  EXPECT_NE(refused.error().find("is over the limit of 16777216 bytes"), std::string::npos) << refused.error();
  EXPECT_LT(took, std::chrono::milliseconds(100))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// The page's and the bridge's scripts in a plain script context with a stand-in for the web
// view's document and handler: what they post is read as the window would read it.
constexpr const char* kFakePage = R"JS(
  var window = globalThis;
  window.top = window;
  var location = { protocol: "quorvanel:", host: "app" };
  var posted = [];
  window.webkit = { messageHandlers: { quorvanel: { postMessage: (m) => {
    posted.push(m);
    return Promise.resolve('{"ok":true,"value":null}');
  } } } };
  var CustomEvent = function (type, init) { this.type = type; this.detail = init.detail; };
  var document = {
    listeners: {},
    addEventListener(type, fn) { (this.listeners[type] = this.listeners[type] || []).push(fn); },
    dispatchEvent(e) { for (const fn of this.listeners[e.type] || []) fn(e); return true; },
  };
  true;
)JS";

// Each way the page hands a long push over: its arguments as a value, as one JSON text, and
// as texts whose concatenation is the JSON (cut anywhere, a surrogate pair included).
TEST_F(BridgeMessageTest, ALongPushGoesInPiecesThatJoinToTheTextThePageWrote) {
  struct Case {
    const char* what;
    const char* call;
  };
  const Case cases[] = {
      {"a value", R"JS(window.quorvanel.invoke("update_macros", { macros });)JS"},
      {"one text", R"JS(window.quorvanel.invokeJson("update_macros", JSON.stringify({ macros }));)JS"},
      {"a text a record",
       R"JS(window.quorvanel.invokeJson("update_macros", ["{\"macros\":{",
         ...Object.keys(macros).map((id, i) => (i ? "," : "") + JSON.stringify(id) + ":" + JSON.stringify(macros[id])),
         "}}"]);)JS"},
      {"texts cut between the halves of pairs",
       R"JS(const text = JSON.stringify({ macros }), texts = [];
         for (let at = 0; at < text.length; at += 7919) texts.push(text.slice(at, at + 7919));
         if (!texts.some((t) => /[\ud800-\udbff]$/.test(t))) throw new Error("no pair was split");
         window.quorvanel.invokeJson("update_macros", texts);)JS"},
      // A text of a whole piece's length whose last unit is the first half of a pair, the
      // second half opening the next text: that unit goes on with the next piece.
      {"a piece's worth ending in half a pair",
       R"JS(const text = JSON.stringify({ macros }), at = text.lastIndexOf('"content"');
         const pair = "\u{1F600}", piece = )JS" CHUNK_TEXT R"JS(;
         const start = text.slice(0, at) + '"pad":"', end = '",' + text.slice(at);
         window.quorvanel.invokeJson("update_macros", [start, "a".repeat(piece - 1) + pair[0], pair[1] + end]);
         macros[Object.keys(macros).at(-1)].pad = "a".repeat(piece - 1) + pair;)JS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(value(kFakePage));
    value(bridge_script(kKey));
    value(bridge_page_script());
    // Records whose text puts characters outside the basic plane across the cuts.
    const std::string make = std::string(R"JS(
      var macros = {};
      for (let i = 0; i < 5000; i++) {
        const id = i.toString(16).padStart(8, "0") + "-0000-4000-8000-000000000000";
        macros[id] = { id, name: "\u{1F600}".repeat(300) + "\u00e9" + i, content: [] };
      }
    )JS") + c.call + R"JS(
      window.quorvanel.invoke("get_key_name", { scanCode: 1, virtualKey: 2 });
      JSON.stringify({ macros });
    )JS";
    JSCValue* expected = value(make);
    ASSERT_TRUE(expected != nullptr && jsc_value_is_string(expected));
    char* expected_text = jsc_value_to_string(expected);
    const Json written = Json::parse(expected_text);
    g_free(expected_text);

    JSCValue* posted = value("posted");
    JSCValue* count_value = jsc_value_object_get_property(posted, "length");
    const int count = jsc_value_to_int32(count_value);
    g_object_unref(count_value);
    ASSERT_GT(count, 3);
    PushAssembler pushes;
    std::optional<BridgeCall> joined;
    for (int i = 0; i + 1 < count; ++i) {
      JSCValue* piece = jsc_value_object_get_property_at_index(posted, static_cast<unsigned>(i));
      values_.push_back(piece);
      ASSERT_TRUE(is_bridge_chunk(piece)) << i;
      auto chunk = read_bridge_chunk(piece, kKey);
      ASSERT_TRUE(chunk) << chunk.error();
      EXPECT_EQ(chunk->seq, i);
      auto added = pushes.add(std::move(*chunk));
      ASSERT_TRUE(added) << added.error();
      EXPECT_EQ(added->has_value(), i + 2 == count) << i;
      if (added->has_value()) joined = std::move(**added);
    }
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->command, "update_macros");
    ASSERT_TRUE(joined->payload.is_text());
    EXPECT_EQ(Json::parse(*joined->payload.text()).at("args"), written);
    // A short call still goes whole, as text, after the push.
    JSCValue* small = jsc_value_object_get_property_at_index(posted, static_cast<unsigned>(count - 1));
    values_.push_back(small);
    auto call = read_bridge_message(small, kKey);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->command, "get_key_name");
    EXPECT_EQ(call->payload.json(), Json({{"scanCode", 1}, {"virtualKey", 2}}));
    // A fresh page for the next way.
    g_object_unref(context_);
    context_ = jsc_context_new();
  }
}

// A 100 MiB argument is refused by its length in the page, before the web view is handed a
// byte of it (that alone took it tens of seconds); one the command may carry still goes.
TEST_F(BridgeMessageTest, AnOversizedArgumentIsRefusedInThePageBeforeItIsPosted) {
  struct Case {
    const char* command;
    std::size_t mib;
    bool posted;
  } cases[] = {{"get_key_name", 100, false}, {"get_key_name", 15, true}, {"run_script", 100, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.mib) + " MiB");
    ASSERT_TRUE(value(kFakePage));
    value(bridge_script(kKey));
    value(bridge_page_script());
    ASSERT_TRUE(
        value(fmt::format("var big = '\"' + 'a'.repeat({} * 1024 * 1024) + '\"'; big.indexOf('b'); true;", c.mib)));
    // Processor time of this thread, where the page's scripts run: the wall clock of a busy
    // machine says more about the machine.
    const auto thread_cpu_time = [] {
      timespec now{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
      return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    const auto started = thread_cpu_time();
    value(
        fmt::format("var answer = 'none'; window.quorvanel.invokeJson('{}', big)"
                    ".then(() => {{ answer = 'answered'; }}, (e) => {{ answer = String(e); }}); true;",
                    c.command));
    JSCValue* answer = value("answer");
    const auto took = thread_cpu_time() - started;
    char* text = jsc_value_to_string(answer);
    const std::string said = text;
    g_free(text);
    JSCValue* count = value("posted.length");
    EXPECT_EQ(jsc_value_to_int32(count) == 1, c.posted);
    if (!c.posted) {
      EXPECT_EQ(said, "refused");
      // Handed over, it took tens of seconds; the goal of 100 ms is the end-to-end test's, and
      // this bound tells the two apart on a slower engine and a busy machine too.
      EXPECT_LT(took, std::chrono::milliseconds(500))
          << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
    g_object_unref(context_);
    context_ = jsc_context_new();
  }
}

TEST_F(BridgeMessageTest, PiecesOfAnotherShapeOrKeyAreRefused) {
  const std::string key(kKey);
  const std::string base = "({key: '" + key + "', cmd: 'update_macros', push: 1, seq: 0, last: true, ";
  const std::pair<std::string, std::string> cases[] = {
      {base + "part: 7})", "not a bridge message"},
      {base + "})", "not a bridge message"},
      {"({key: 'ff', cmd: 'update_macros', push: 1, seq: 0, last: true, part: ''})", "wrong key"},
      {"({key: '" + key + "', cmd: 'update_macros', push: 1, seq: 0.5, last: true, part: ''})", "not a bridge message"},
      {base + "part: 'a'.repeat(" + std::to_string(kBridgeChunkLength + 1) + ")})",
       "not a bridge message: a piece is over the limit of 262144 characters"},
  };
  for (const auto& [source, why] : cases) {
    auto refused = read_bridge_chunk(value(source), kKey);
    ASSERT_FALSE(refused) << source;
    EXPECT_EQ(refused.error(), why) << source;
  }
}

}  // namespace
}  // namespace vornic::shell::gtk
