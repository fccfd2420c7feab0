#include "shell/parsed_args.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/huge_pages.h"

namespace vornic::shell {
namespace {

// Long enough that the parse goes in pieces.
constexpr std::size_t kRecords = 12'000;

std::string id_of(std::size_t i) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i); }

// A record set of `kRecords` records; `record(i)` may replace the i-th record's text.
template <class Record>
std::string record_set(Record record) {
  std::string out = "{";
  for (std::size_t i = 0; i < kRecords; ++i) {
    if (i) out += ',';
    std::string text = record(i);
    if (text.empty())
      text = fmt::format(R"({{"id":"{0}","name":"Macro {1}","content":[{{"event_type":"Keyboard","data":[48,66,0]}},)"
                         R"({{"event_type":"Keyboard","data":[48,66,128],"delay":{1}}}]}})",
                         id_of(i), i);
    out += fmt::format(R"("{}":{})", id_of(i), text);
  }
  return out + "}";
}

std::string message(const std::string& args) { return R"({"key":"k","cmd":"update_macros","args":)" + args + "}"; }

// The members of args.macros, key and minified value, in the text's order.
using Members = std::vector<std::pair<std::string, std::string>>;

void add_members(simdjson::dom::element object, Members& out) {
  for (simdjson::dom::key_value_pair m : simdjson::dom::object(object))
    out.emplace_back(std::string(m.key), simdjson::minify(m.value));
}

// From one parse of the whole text by the fast parser itself: the reference.
bool whole_members(const std::string& text, Members& out) {
  simdjson::dom::parser parser;
  if (parser.allocate(text.size(), 512) != simdjson::SUCCESS) return false;
  simdjson::dom::element root, args, macros;
  if (parser.parse(text).get(root) != simdjson::SUCCESS || !root.is_object()) return false;
  if (!ParsedArgs::find(simdjson::dom::object(root), "args", args) || !args.is_object() ||
      !ParsedArgs::find(simdjson::dom::object(args), "macros", macros) || !macros.is_object())
    return true;
  add_members(macros, out);
  return true;
}

TEST(ParsedArgs, ALongMessageReadInPiecesReadsAsTheWholeText) {
  const auto plain = [](std::size_t) { return std::string(); };
  // A record whose string "x}," ends where a cut is guessed: a comma after a brace, then what
  // reads as a long key opening a record (34 bytes of numbers, then a string ":{").
  std::string inside = R"(["x},")";
  for (int i = 0; i < 17; ++i) inside += ",1";
  inside += R"(,":{",")" + std::string(120, 'p') + R"("])";
  struct Case {
    const char* what;
    std::string text;
    bool parses;
    bool pieces;  // read in pieces (only checked where the outcome is certain)
  };
  const Case cases[] = {
      {"records", message(R"({"macros":)" + record_set(plain) + "}"), true, true},
      {"records in their array form",
       message(R"({"macros":)" + record_set([&](std::size_t i) {
                 return fmt::format(R"(["{}","Macro {}",null,[{{"event_type":"Keyboard","data":[48,66,0]}},)"
                                    R"({{"event_type":"Keyboard","data":[48,66,128],"delay":{}}}]])",
                                    id_of(i), i, i);
               }) +
               "}"),
       true, true},
      {"with members around", message(R"({"before":1,"macros":)" + record_set(plain) + R"(,"after":[1]})"), true, true},
      {"a cut guessed inside a string",
       message(R"({"macros":)" + record_set([&](std::size_t) { return inside; }) + "}"), true, false},
      // The later args or macros is the one read, so the first is not taken in pieces.
      {"two args", message(R"({"macros":)" + record_set(plain) + R"(}, "args":{"macros":{}})"), true, false},
      {"two macros", message(R"({"macros":)" + record_set(plain) + R"(,"macros":{"a":1}})"), true, false},
      // Malformed in the middle or at an end: refused as a whole.
      {"trailing comma", message(R"({"macros":)" + record_set(plain).insert(record_set(plain).size() - 1, ",") + "}"),
       false, false},
      {"bad number in the middle",
       message(R"({"macros":)" + record_set([&](std::size_t i) {
                 return i == kRecords / 2 ? std::string(R"({"delay":01})") : std::string();
               }) +
               "}"),
       false, false},
      {"two commas in the middle",
       message(R"({"macros":)" +
               record_set([&](std::size_t i) { return i == kRecords / 2 ? std::string(R"({},)") : std::string(); }) +
               "}"),
       false, false},
      // Nesting counts from the top of the message, also inside a piece.
      {"nested to the bound",
       message(R"({"macros":)" + record_set([&](std::size_t i) {
                 return i == kRecords / 2 ? std::string(509, '[') + std::string(509, ']') : std::string();
               }) +
               "}"),
       true, true},
      {"nested past the bound",
       message(R"({"macros":)" + record_set([&](std::size_t i) {
                 return i == kRecords / 2 ? std::string(510, '[') + std::string(510, ']') : std::string();
               }) +
               "}"),
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.text.size(), std::size_t{2} << 20);
    Members whole;
    ASSERT_EQ(whole_members(c.text, whole), c.parses);
    auto parsed = ParsedArgs::parse(c.text, 512);
    ASSERT_EQ(parsed != nullptr, c.parses);
    if (!parsed) continue;
    Members read;
    auto pieces = parsed->pieces("args", "macros");
    if (c.pieces) {
      EXPECT_GT(pieces.size(), 1u);
    }
    if (pieces.empty()) {
      simdjson::dom::element args, macros;
      if (parsed->find("args", args) && args.is_object() &&
          ParsedArgs::find(simdjson::dom::object(args), "macros", macros) && macros.is_object())
        add_members(macros, read);
    } else {
      for (simdjson::dom::element piece : pieces) add_members(piece, read);
      simdjson::dom::element args, macros;
      ASSERT_TRUE(parsed->find("args", args));
      ASSERT_TRUE(ParsedArgs::find(simdjson::dom::object(args), "macros", macros));
      EXPECT_EQ(simdjson::minify(macros), simdjson::minify(pieces.back()));  // find() gives the last piece
    }
    EXPECT_EQ(read, whole);
  }
}

}  // namespace
}  // namespace vornic::shell

namespace vornic::shell {
namespace {

// The spares keep a large push's buffers for the same push again, and let them go after a
// smaller message or once no message came for a while.
TEST(ParsedArgsSpares, ALargePushsBuffersStayOnlyForTheNextLargePush) {
  constexpr std::size_t kBound = std::size_t{64} << 20;
  const std::string small = R"({"args":{"x":"a"}})";
  // Of several MiB: its parsers hold more than the lasting bound.
  const std::string large =
      message(R"({"macros":)" + record_set([](std::size_t i) {
                return fmt::format(R"({{"id":"{}","name":"{}","content":[]}})", id_of(i), std::string(500, 'n'));
              }) +
              "}");
  const auto parse_large = [&] {
    auto parsed = ParsedArgs::parse(large, 512);
    ASSERT_TRUE(parsed);
  };
  const struct {
    const char* what;
    std::function<void()> after;  // what follows a large push
    bool kept;
  } cases[] = {
      {"nothing yet", [] {}, true},
      {"a smaller message", [&] { ASSERT_TRUE(ParsedArgs::parse(small, 512)); }, false},
      {"a while with no message", [] { ParsedArgs::release_spares_after(ParsedArgs::parses_begun()); }, false},
      {"a while that a message ended early",
       [&] {
         const auto begun = ParsedArgs::parses_begun();
         parse_large();
         ParsedArgs::release_spares_after(begun);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(ParsedArgs::parse(small, 512));
    ASSERT_LE(ParsedArgs::spare_bytes(), kBound);
    parse_large();
    c.after();
    if (c.kept)
      EXPECT_GT(ParsedArgs::spare_bytes(), kBound);
    else
      EXPECT_LE(ParsedArgs::spare_bytes(), kBound);
  }
}

// A parser's buffers ask for huge pages only until the parse has written them: memory the
// allocator hands out again after them must not be filled out to whole huge pages.
TEST(ParsedArgsSpares, NoBufferAsksForHugePagesOnceParsed) {
  const auto probe = test::huge_page_advice_taken_back();
  if (!probe) GTEST_SKIP() << "this system gives no huge pages";
  ASSERT_TRUE(*probe) << "the advice stayed after it was taken back";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"a long record set, read in pieces", message(R"({"macros":)" + record_set([](std::size_t i) {
                                                      return fmt::format(R"({{"id":"{}","name":"{}","content":[]}})",
                                                                         id_of(i), std::string(500, 'n'));
                                                    }) +
                                                    "}")},
      {"a long text, read whole", message(R"({"note":")" + std::string(std::size_t{8} << 20, 'n') + R"("})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < 2; ++round) {  // fresh buffers, then the spares again
      auto parsed = ParsedArgs::parse(c.text, 512);
      ASSERT_TRUE(parsed);
      EXPECT_FALSE(test::huge_page_advice_left());
      parsed.reset();
      EXPECT_FALSE(test::huge_page_advice_left());
    }
  }
}

}  // namespace
}  // namespace vornic::shell
