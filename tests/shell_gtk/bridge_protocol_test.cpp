/*
 * Drives both directions of the page bridge with plain strings, no script engine needed. Incoming
 * text goes through parse_bridge_message, which yields a command with its payload or an error. A
 * long push instead goes piece by piece through a PushAssembler, which keeps the open pushes
 * between calls and gives back a call with the last piece, holding either joined text or a
 * streamed set. Outgoing replies, events and the page's script are checked as text. Most refusals
 * are compared word for word, so rewording an error breaks these tests.
 */
#include "shell/gtk/bridge_protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/huge_pages.h"

namespace vornic::shell::gtk {
namespace {

TEST(BridgeProtocol, KeysAreFreshAndTheScriptHoldsOne) {
  const std::string a = make_bridge_key(), b = make_bridge_key();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  const std::string script = bridge_script(a);
  EXPECT_NE(script.find('"' + a + '"'), std::string::npos);
  EXPECT_NE(script.find("messageHandlers.quorvanel"), std::string::npos);
  // The placeholder has to be gone from the whole script: finding the key once would not show that
  // a second use of it was filled in as well.
  EXPECT_EQ(script.find("__KEY__"), std::string::npos);
}

// Two refusals are kept apart here. A message with no key, or with a command or bytes of the wrong
// form, is no bridge message, while a well-formed one whose key differs is told "wrong key",
// whether the difference is the last digits or the length.
TEST(BridgeProtocol, ParsesCallsAndRefusesForgeries) {
  const std::string key = "00112233445566778899aabbccddeeff";
  auto call = parse_bridge_message(
      R"({"key":"00112233445566778899aabbccddeeff","cmd":"get_close_to_tray","args":{"a":1}})", key);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "get_close_to_tray");
  EXPECT_EQ(call->payload.json(), Json({{"a", 1}}));

  // Absent arguments read as an empty object, so a command's handler sees the same payload for a
  // call without args as for one with {}.
  auto no_args = parse_bridge_message(R"({"key":"00112233445566778899aabbccddeeff","cmd":"x"})", key);
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->payload.json(), Json::object());

  auto array_args = parse_bridge_message(R"({"key":"00112233445566778899aabbccddeeff","cmd":"x","args":[1]})", key);
  ASSERT_TRUE(array_args);
  EXPECT_EQ(array_args->payload.json(), Json::array({1}));  // the dispatcher judges it

  // Binary arguments travel as base64 under "bytes" in place of "args". Two groups of four
  // characters with two of padding give 2 * 3 - 2 = 4 bytes, and the values include 0 and 255 to
  // show that neither end of the range is altered.
  auto bytes = parse_bridge_message(R"({"key":"00112233445566778899aabbccddeeff","cmd":"x","bytes":"AAEC/w=="})", key);
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(bytes->payload.is_bytes());
  EXPECT_EQ(bytes->payload.bytes(), (Bytes{0, 1, 2, 255}));

  // The two bad base64 texts have a length divisible by four, so a length check alone would accept
  // them: one has three padding signs, the other has data after its padding.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"cmd":"get_close_to_tray","args":{}})", "not a bridge message"},
      {R"({"key":"00112233445566778899aabbccddeefe","cmd":"x"})", "wrong key"},
      {R"({"key":"0011","cmd":"x"})", "wrong key"},
      {R"({"key":"00112233445566778899aabbccddeeff","cmd":7})", "not a bridge message"},
      {R"({"key":"00112233445566778899aabbccddeeff","cmd":"x","bytes":"A==="})", "not a bridge message"},
      {R"({"key":"00112233445566778899aabbccddeeff","cmd":"x","bytes":"AA=A"})", "not a bridge message"},
      {R"(["key","cmd"])", "not a bridge message"},
      {"not json", "not a bridge message"},
  };
  for (auto [text, why] : refused) {
    auto r = parse_bridge_message(text, key);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), why) << text;
  }
}

TEST(BridgeProtocol, DeepOrHugeMessagesAreRefusedWithTheirReason) {
  const std::string key = "00112233445566778899aabbccddeeff";
  const auto message = [&](const std::string& args) {
    return R"({"key":")" + key + R"(","cmd":"update_macros","args":)" + args + "}";
  };
  // The outer object is one level: arguments may nest 511 more.
  EXPECT_TRUE(parse_bridge_message(message(std::string(511, '[') + std::string(511, ']')), key));
  // 512 arrays inside the message object make 513 levels, the first depth refused. A million
  // levels is about 2 MB of text, far below the size limit, so depth has to be the reason given,
  // and a reader that recursed once per level could run out of stack before giving it.
  for (std::size_t depth : {512u, 1'000'000u}) {
    auto r = parse_bridge_message(message(std::string(depth, '[') + std::string(depth, ']')), key);
    ASSERT_FALSE(r) << depth;
    EXPECT_EQ(r.error(), "not a bridge message: nested deeper than 512 levels");
  }
  // One byte over the largest limit, and blank, so the text holds no JSON at all. The error must
  // still name the size, which means the length is judged before the content.
  const std::string huge(kMaxBridgeMessage + 1, ' ');
  auto r = parse_bridge_message(huge, key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("not a bridge message: ", 0), 0u);
  EXPECT_NE(r.error().find("over the limit"), std::string::npos);
}

// The record pushes are left to the fast parser, with the same bounds and refusals; what it
// cannot hold (an integer past 64 bits) goes to the plain parser.
TEST(BridgeProtocol, RecordPushesAreReadByTheFastParser) {
  // The payload's kind shows which parser read the message: is_parsed() for the fast one,
  // is_json() for the plain one. Both calls below carry an object as args, and the command decides
  // between them.
  const std::string key = "00112233445566778899aabbccddeeff";
  const auto push = [&](const std::string& args, const std::string& k = "00112233445566778899aabbccddeeff") {
    return R"({"key":")" + k + R"(","cmd":"update_macros","args":)" + args + "}";
  };
  auto fast = parse_bridge_message(push(R"({"macros":{}})"), key);
  ASSERT_TRUE(fast) << fast.error();
  EXPECT_EQ(fast->command, "update_macros");
  EXPECT_TRUE(fast->payload.is_parsed());
  EXPECT_FALSE(parse_bridge_message(R"({"key":"00112233445566778899aabbccddeeff","cmd":"x","args":{}})", key)
                   ->payload.is_parsed());

  // The number is 2^64, one more than an unsigned 64-bit integer can hold. The push must still be
  // accepted, with the plain parser's result as its payload.
  auto big = parse_bridge_message(push(R"({"macros":18446744073709551616})"), key);
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->payload.is_json());

  auto wrong = parse_bridge_message(push("{}", "ffffffffffffffffffffffffffffffff"), key);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "wrong key");
  // The first 40 characters are the 8 of {"key":" and the 32 of the key, so the cut falls just
  // before the closing quote. The key's digits are all there and right, yet the text is unfinished
  // and is refused for its form.
  auto truncated = parse_bridge_message(push("{").substr(0, 40), key);
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error(), "not a bridge message");

  // The message is the first level: 511 arrays as its args reach 512.
  auto deepest = parse_bridge_message(push(std::string(511, '[') + std::string(511, ']')), key);
  ASSERT_TRUE(deepest) << deepest.error();
  EXPECT_TRUE(deepest->payload.is_parsed());
  auto deeper = parse_bridge_message(push(std::string(512, '[') + std::string(512, ']')), key);
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error(), "not a bridge message: nested deeper than 512 levels");
}

TEST(BridgeProtocol, ASecondCommandInTheArgumentsTextIsRefused) {
  const std::string key = "00112233445566778899aabbccddeeff";
  // The head names a command with the larger limit; the plain parser would keep the last.
  for (const char* args : {R"({},"cmd":"get_key_name")", R"({"macros":{}},"cmd":"stop_all_macros")"}) {
    // Each args text closes its own object and then adds a member beside it, so the message reads
    // "cmd":"update_macros","args":{},"cmd":"get_key_name". It is valid JSON with two commands,
    // and accepting it would let one command pass the size check and another one run.
    const std::string text = R"({"key":")" + key + R"(","cmd":"update_macros","args":)" + args + "}";
    auto r = parse_bridge_message(text, key);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), "not a bridge message");
  }
}

// Builds a short piece. The numbers are doubles, as script numbers are, and the field left at 0 is
// the one that long_piece below fills with the size of the whole text.
BridgeChunk piece(const char* command, double push, double seq, bool last, std::string part) {
  return BridgeChunk{command, push, seq, 0, last, std::move(part)};
}

TEST(PushAssembler, JoinsPiecesInOrderAndDropsAPushThatGoesWrong) {
  PushAssembler pushes;
  // Two pushes open at once, their pieces interleaved.
  ASSERT_FALSE(pushes.add(piece("update_macros", 1, 0, false, R"({"macros":{"a")"))->has_value());
  ASSERT_FALSE(pushes.add(piece("update_profiles", 2, 0, false, R"({"profiles")"))->has_value());
  // Push 1 ends while push 2 is still open, so pieces must be matched by their push number and not
  // by arrival. The parts {"macros":{"a" and :1}} join to {"macros":{"a":1}}, which is then
  // wrapped with its command; the key is not part of that text.
  auto macros = pushes.add(piece("update_macros", 1, 1, true, R"(:1}})"));
  ASSERT_TRUE(macros && macros->has_value());
  EXPECT_EQ((*macros)->command, "update_macros");
  EXPECT_EQ(*(*macros)->payload.text(), R"({"cmd":"update_macros","args":{"macros":{"a":1}}})");
  auto profiles = pushes.add(piece("update_profiles", 2, 1, true, ":{}}"));
  ASSERT_TRUE(profiles && profiles->has_value());
  EXPECT_EQ(*(*profiles)->payload.text(), R"({"cmd":"update_profiles","args":{"profiles":{}}})");
  EXPECT_EQ(pushes.open(), 0u);

  const struct {
    const char* what;
    std::vector<BridgeChunk> before;
    BridgeChunk bad;
    std::string why;
  } cases[] = {
      {"a piece skipped",
       {piece("update_macros", 3, 0, false, "{")},
       piece("update_macros", 3, 2, true, "}"),
       "not a bridge message: a piece out of order"},
      {"another command",
       {piece("update_macros", 3, 0, false, "{")},
       piece("update_profiles", 3, 1, true, "}"),
       "not a bridge message: a piece out of order"},
      {"no first piece",
       {},
       piece("update_macros", 3, 1, true, "}"),
       "not a bridge message: a piece of a push that is not open"},
      {"no record push",
       {},
       piece("run_script", 3, 0, true, "{}"),
       "not a bridge message: a command that pushes no records came in pieces"},
  };
  // Each case gets its own assembler, so open() counts that case's push alone. Zero afterwards
  // means a bad piece also discards the good pieces before it, and the page cannot resume that
  // push.
  for (const auto& c : cases) {
    PushAssembler assembler;
    for (const auto& before : c.before) ASSERT_TRUE(assembler.add(before)) << c.what;
    auto r = assembler.add(c.bad);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.why) << c.what;
    EXPECT_EQ(assembler.open(), 0u) << c.what;  // nothing of it is kept
  }
}

// A push whose arguments begin with its set goes to the reader the host has for its command,
// piece by piece; any other is joined.
TEST(PushAssembler, HandsAPushThatBeginsWithItsSetToItsReader) {
  // Counts the members it is handed. The total lives outside because the reader itself is given
  // away in a unique_ptr; the referenced counter must outlive the push. Both overloads add to it,
  // so the sum holds whichever form a run arrives in.
  struct Counter final : RunReader {
    explicit Counter(std::size_t& members) : members(members) {}
    std::string_view key() const override { return "macros"; }
    void read(simdjson::dom::object object) override { members += object.size(); }
    void read(const Json& object) override { members += object.size(); }
    std::size_t& members;
  };
  std::size_t members = 0;
  // A null reader means the host has none for the command, and the push is then joined as text.
  const PushReaders readers = [&](std::string_view command) -> std::unique_ptr<RunReader> {
    if (command != "update_macros") return nullptr;
    return std::make_unique<Counter>(members);
  };
  PushAssembler pushes;
  // The cut falls after a comma between two members, so the set arrives as "a" in one piece and
  // "b" in the next. The count of 2 checked below is a sum over the runs, however they were
  // divided.
  ASSERT_FALSE(pushes.add(piece("update_macros", 1, 0, false, R"({"macros":{"a":1,)"), readers)->has_value());
  auto call = pushes.add(piece("update_macros", 1, 1, true, R"("b":2}})"), readers);
  ASSERT_TRUE(call && call->has_value());
  StreamedPush* push = (*call)->payload.streamed();
  ASSERT_NE(push, nullptr);
  auto outcome = push->outcome();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->has_value());  // the set read is the call's
  EXPECT_EQ(members, 2u);

  // The same readers are offered for these pushes, yet each must end as joined text: its command
  // has no reader, its arguments open with a member other than the set, or its first piece is also
  // its last.
  const struct {
    const char* what;
    std::vector<BridgeChunk> chunks;
  } joined[] = {
      {"no reader",
       {piece("update_profiles", 2, 0, false, R"({"profiles":{)"), piece("update_profiles", 2, 1, true, "}}")}},
      {"another member first",
       {piece("update_macros", 3, 0, false, R"({"x":1,"macros":{)"), piece("update_macros", 3, 1, true, "}}")}},
      {"one piece", {piece("update_macros", 4, 0, true, R"({"macros":{}})")}},
  };
  for (const auto& j : joined) {
    std::optional<BridgeCall> whole;
    for (const auto& chunk : j.chunks) {
      auto r = pushes.add(chunk, readers);
      ASSERT_TRUE(r) << j.what;
      // A call comes back with the final piece; the earlier ones succeed with an empty result, so
      // whole stays unset until then.
      if (r->has_value()) whole = std::move(**r);
    }
    ASSERT_TRUE(whole) << j.what;
    EXPECT_NE(whole->payload.text(), nullptr) << j.what;
  }
}

TEST(PushAssembler, KeepsABoundedNumberOfOpenPushes) {
  PushAssembler pushes;
  // Opens pushes 0 to kMaxOpenPushes + 2, three more than are kept. Going over the bound is no
  // error for the new push: 0, 1 and 2 are dropped to make room, and the newest can still be
  // finished.
  for (std::size_t i = 0; i < kMaxOpenPushes + 3; ++i)
    ASSERT_TRUE(pushes.add(piece("update_macros", double(i), 0, false, "{")));
  EXPECT_EQ(pushes.open(), kMaxOpenPushes);
  // The oldest went first; a piece of it now finds no push.
  EXPECT_FALSE(pushes.add(piece("update_macros", 0, 1, true, "}")));
  EXPECT_TRUE(pushes.add(piece("update_macros", double(kMaxOpenPushes + 2), 1, true, "}")));
}

// A long push's text asks for huge pages while it is written, never once it is whole or
// dropped: the allocator may hand its memory out again for small blocks.
TEST(PushAssembler, ALongPushsTextAsksForHugePagesOnlyWhileWritten) {
  constexpr std::size_t kPart = std::size_t{1} << 20;
  constexpr double kTotal = 8.0 * kPart;
  // The probe tells three outcomes apart: empty when the system gives no huge pages, false when
  // advice stays visible after being withdrawn, true when it can be seen to go. Without the last,
  // the checks for no advice left would say nothing about the assembler.
  const auto probe = test::huge_page_advice_taken_back();
  if (!probe) GTEST_SKIP() << "this system gives no huge pages";
  ASSERT_TRUE(*probe) << "the advice stayed after it was taken back";
  // Piece 0 opens the string {"a":" and the last piece closes it, each around 1 MiB of filler, so
  // eight pieces numbered 0 to 7 join to valid JSON.
  const auto long_piece = [&](double push, double seq, bool last) {
    return BridgeChunk{
        "update_macros",
        push,
        seq,
        kTotal,
        last,
        seq == 0 ? "{\"a\":\"" + std::string(kPart, 'n') : std::string(kPart, 'n') + (last ? "\"}" : "")};
  };
  PushAssembler pushes;
  ASSERT_TRUE(pushes.add(long_piece(1, 0, false)));
  EXPECT_TRUE(test::huge_page_advice_left());  // the room for the whole text is fresh
  for (double seq = 1; seq < 7; ++seq) ASSERT_TRUE(pushes.add(long_piece(1, seq, false)));
  auto whole = pushes.add(long_piece(1, 7, true));
  ASSERT_TRUE(whole && whole->has_value());
  // The joined call is still alive here, so the advice must have been withdrawn from the text
  // itself and not have vanished with freed memory.
  EXPECT_FALSE(test::huge_page_advice_left());

  const struct {
    const char* what;
    std::function<void(PushAssembler&)> drop;
  } drops[] = {
      {"a piece out of order", [&](PushAssembler& p) { ASSERT_FALSE(p.add(long_piece(2, 5, false))); }},
      {"too many open pushes",
       [&](PushAssembler& p) {
         // With the long push already open, this many short ones make one too many, so the oldest,
         // the long one, is dropped. Their numbers start at 10 to stay clear of push 2.
         for (std::size_t i = 0; i < kMaxOpenPushes; ++i)
           ASSERT_TRUE(p.add(piece("update_macros", double(10 + i), 0, false, "{")));
       }},
      {"the page went away", [](PushAssembler& p) { p.clear(); }},
  };
  for (const auto& d : drops) {
    SCOPED_TRACE(d.what);
    PushAssembler assembler;
    ASSERT_TRUE(assembler.add(long_piece(2, 0, false)));
    // Makes sure there is advice to lose. The assembler also outlives the last check, so it is the
    // drop that withdraws the advice and not the destructor.
    ASSERT_TRUE(test::huge_page_advice_left());
    d.drop(assembler);
    EXPECT_FALSE(test::huge_page_advice_left());
  }
}

TEST(BridgeProtocol, RepliesAndEventsAreDataNeverScript) {
  EXPECT_EQ(Json::parse(reply_text(Reply::success(true))), Json({{"ok", true}, {"value", true}}));
  EXPECT_EQ(Json::parse(reply_text(Reply::failure(Json("Command foo not found")))),
            Json({{"ok", false}, {"value", "Command foo not found"}}));
  // A value the core wrote as text reaches the page in its own member order.
  EXPECT_EQ(reply_text(Reply::success_text(R"({"id":"p","name":"n","file_path":null})")),
            R"({"ok":true,"value":{"id":"p","name":"n","file_path":null}})");

  const std::string script = event_script("x\");alert(1);(\"", R"({"a":"</script>\u2028"})");
  // The only code is the call; its arguments are exactly two string literals holding the texts.
  const std::string prefix = "window.quorvanel && window.quorvanel.__emit(";
  ASSERT_EQ(script.rfind(prefix, 0), 0u);
  ASSERT_EQ(script.substr(script.size() - 2), ");");
  // Cuts off the prefix and the closing ");" and reads the rest as the inside of a JSON array.
  // That parses to two strings only if both were quoted and escaped correctly; an object in place
  // of the payload's text would fail the comparison.
  const Json args = Json::parse("[" + script.substr(prefix.size(), script.size() - prefix.size() - 2) + "]");
  EXPECT_EQ(args, Json::array({"x\");alert(1);(\"", R"({"a":"</script>\u2028"})"}));
  EXPECT_EQ(script.find('\n'), std::string::npos);
  // Read as unsigned char because plain char may be signed, and a byte of 0x80 or more would then
  // be negative and pass the comparison.
  for (unsigned char c : script) EXPECT_LT(c, 0x80);
}

}  // namespace
}  // namespace vornic::shell::gtk
