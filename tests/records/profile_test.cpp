/*
 * Checks how mappings, profiles, macros and the id-keyed maps of them are read from JSON, and how
 * profiles are written back as text. Tables of single records go through run_cases, which hands
 * each input to the plain reader (nlohmann values) and the fast one (simdjson elements) and asks
 * for equal records or the same error. Members are judged in byte order of their keys, so an input
 * with several faults has one determined error. The map tests add the rules for names and for
 * spellings of one id, and the last tests compare both readers on duplicates, text order and maps
 * split in pieces.
 */
#include "records/profile.h"

#include <simdjson.h>

#include "records/fast_read.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vornic::records {
namespace {

using json = nlohmann::json;

constexpr const char* P1 = "11111111-2222-3333-4444-555555555555";
constexpr const char* M1 = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

Uuid id(const char* text) { return *Uuid::parse(text); }

// The event in `data` has the short array form: scan code 30, virtual key 65, flags 0. The writer
// test shows what is filled in for the parts left out here: version 1, no modifiers, delay 0 and a
// null device_id.
constexpr const char* KEY =
    R"({"display":"Ctrl+A","modifier_flags":1,"trigger":{"kind":"keyboard","display":"A","data":[[30,65,0]]}})";

// `extra` is pasted in just before the closing brace, so it must be empty or start with a comma.
std::string mapping_json(const std::string& extra = "") {
  return std::string(R"({"key":)") + KEY + R"(,"block_input":true,"resource_id":")" + M1 +
         R"(","resource_type":"Macro","mode":"hold")" + extra + "}";
}

// A profiles argument with one profile whose members are `members`.
json profiles_with(const std::string& members) {
  return json::parse(std::string("{\"") + P1 + "\":{" + members + "}}");
}

struct Case {
  std::string input;
  const char* error;  // "" when it reads
};

// Each case is read by both readers: from the plain parser's value and from the fast
// parser's, which must agree on the record or on the error text.
void run_cases(const std::vector<Case>& cases, auto reader, auto fast_reader) {
  // One parser serves the whole table. Its next parse reuses the memory behind the previous
  // element, so each element is read into a record before the loop goes on.
  simdjson::dom::parser parser;
  for (const auto& c : cases) {
    auto result = reader(json::parse(c.input));
    auto fast = fast_reader(parser.parse(c.input).value());
    if (*c.error == '\0') {
      EXPECT_TRUE(result.ok()) << c.input << " -> " << result.error();
      ASSERT_TRUE(fast.ok()) << c.input << " -> " << fast.error();
      // EXPECT does not stop the function, so the plain result may still hold an error here and
      // must not be dereferenced unchecked. The fast one was checked with ASSERT.
      if (result.ok()) {
        EXPECT_EQ(*fast, *result) << c.input;
      }
    } else {
      ASSERT_FALSE(result.ok()) << c.input;
      EXPECT_EQ(result.error(), c.error) << c.input;
      ASSERT_FALSE(fast.ok()) << c.input;
      EXPECT_EQ(fast.error(), c.error) << c.input;
    }
  }
}

// A mapping reads from an object or from an array of exactly five elements; four and six fail with
// different texts. In an object, wrong values are reported first, in byte order of the keys, and
// missing fields are looked for after that, in declared order. So
// `{"resource_type":1,"resource_id":2,"mode":3}` complains about the 3, although `key` is missing
// too. An empty resource_type counts as present, and the search goes on to `mode`.
TEST(Mapping, Reading) {
  const std::string key = KEY;
  const std::string rid = std::string("\"") + M1 + "\"";
  run_cases(
      {
          {mapping_json(), ""},
          {mapping_json(R"(,"unknown":[1,2])"), ""},
          {"[" + key + ",false," + rid + R"(,"Macro","toggle"])", ""},
          {"[" + key + ",false," + rid + R"(,"Macro"])", "invalid length 4, expected struct Mapping with 5 elements"},
          {"[" + key + ",false," + rid + R"(,"Macro","toggle",1])",
           "invalid length 6, expected fewer elements in array"},
          {R"(["Ctrl+Shift+A",false,")" + std::string(M1) + R"(","Macro","toggle"])", "invalid hotkey binding payload"},
          {R"({"key":"Ctrl+Shift+A","block_input":true,"resource_id":")" + std::string(M1) +
               R"(","resource_type":"Macro","mode":"hold"})",
           "invalid hotkey binding payload"},
          {R"({"key":{"trigger":{"kind":"mouse","display":"M","data":[0,0,0,0,0]}},"block_input":true})",
           "missing field `display`"},
          {R"({"key":)" + key + R"(,"block_input":0})", "invalid type: integer `0`, expected a boolean"},
          {R"({"key":)" + key + R"(,"block_input":"true"})", "invalid type: string \"true\", expected a boolean"},
          {R"({"key":)" + key + R"(,"block_input":null})", "invalid type: null, expected a boolean"},
          {R"({"key":)" + key + R"(,"block_input":true,"resource_id":"nope"})",
           "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 4"},
          {R"({"key":)" + key + R"(,"block_input":true,"resource_id":17})",
           "invalid type: integer `17`, expected a formatted UUID string"},
          {R"({"key":)" + key + R"(,"block_input":true,"mode":1})", "invalid type: integer `1`, expected a string"},
          // Byte order: block_input < key < mode < resource_id < resource_type.
          {R"({"resource_type":1,"resource_id":2,"mode":3,"key":4,"block_input":5})",
           "invalid type: integer `5`, expected a boolean"},
          {R"({"resource_type":1,"resource_id":2,"mode":3,"key":4})", "invalid hotkey binding payload"},
          {R"({"resource_type":1,"resource_id":2,"mode":3})", "invalid type: integer `3`, expected a string"},
          // Missing fields in declared order.
          {R"({})", "missing field `key`"},
          {R"({"mode":"x","resource_type":"Macro"})", "missing field `key`"},
          {R"({"key":)" + key + R"(,"mode":"x"})", "missing field `block_input`"},
          {R"({"key":)" + key + R"(,"block_input":true,"mode":"x"})", "missing field `resource_id`"},
          {R"({"key":)" + key + R"(,"block_input":true,"resource_id":)" + rid + "}", "missing field `resource_type`"},
          {R"({"key":)" + key + R"(,"block_input":true,"resource_id":)" + rid + R"(,"resource_type":""})",
           "missing field `mode`"},
          {R"(42)", "invalid type: integer `42`, expected struct Mapping"},
      },
      read_mapping, fast::read_mapping);
}

// Mode and resource_type stay text, with their case unchanged, while the id and the key are parsed
// into types of their own.
TEST(Mapping, ModeAndTypeTextsAreStoredAsGiven) {
  auto m = read_mapping(json::parse(std::string(R"({"key":)") + KEY + R"(,"block_input":false,"resource_id":")" + M1 +
                                    R"(","resource_type":"macro","mode":"HOLD"})"));
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->resource_type, "macro");
  EXPECT_EQ(m->mode, "HOLD");
  EXPECT_EQ(m->resource_id, id(M1));
  EXPECT_FALSE(m->block_input);
  EXPECT_EQ(m->key.modifier_flags, MOD_CTRL);
}

// `id` and `name` are required; `file_path` may be absent or null, `mappings` may be absent but
// not null. The array form may stop after two elements, though a shorter one is reported as
// lacking 4.
TEST(Profile, Reading) {
  const std::string pid = std::string("\"") + P1 + "\"";
  // One bad mapping fails the whole profile, even after a good one. The id with an unclosed brace
  // has 1 + 36 = 37 characters, so its length is reported and not the brace.
  run_cases(
      {
          {R"({"id":)" + pid + R"(,"name":"Games"})", ""},
          {R"({"id":)" + pid + R"(,"name":"Games","file_path":null,"mappings":[]})", ""},
          {R"({"id":)" + pid + R"(,"name":"Games","mappings":null})", "invalid type: null, expected a sequence"},
          {R"({"id":)" + pid + R"(,"name":"Games","mappings":{}})", "invalid type: map, expected a sequence"},
          {R"({"id":)" + pid + R"(,"name":"G","mappings":[)" + mapping_json() + R"(,7]})",
           "invalid type: integer `7`, expected struct Mapping"},
          {R"({"id":)" + pid + R"(,"name":"G","mappings":[)" + mapping_json() + R"(,"Ctrl+A"]})",
           "invalid type: string \"Ctrl+A\", expected struct Mapping"},
          {R"({"id":)" + pid + R"(,"name":null})", "invalid type: null, expected a string"},
          {R"({"id":)" + pid + R"(,"name":"G","file_path":3})", "invalid type: integer `3`, expected a string"},
          {R"({"id":)" + pid + "}", "missing field `name`"},
          {R"({"name":"G"})", "missing field `id`"},
          {R"({})", "missing field `id`"},
          {R"({"id":null,"name":"G"})", "invalid type: null, expected a formatted UUID string"},
          {R"({"id":"{)" + std::string(P1) + R"(","name":"G"})",
           "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 37"},
          // Array form.
          {"[" + pid + R"(,"G"])", ""},
          {"[" + pid + R"(,"G",null,[]])", ""},
          {"[" + pid + "]", "invalid length 1, expected struct Profile with 4 elements"},
          {"[]", "invalid length 0, expected struct Profile with 4 elements"},
          {"[" + pid + R"(,"G",null,[],1])", "invalid length 5, expected fewer elements in array"},
          {R"(true)", "invalid type: boolean `true`, expected struct Profile"},
      },
      read_profile, fast::read_profile);
}

// Leaving both fields out must give the same record as null and []; the writer puts them out even
// when they hold nothing.
TEST(Profile, FilePathAndMappingsDefaults) {
  for (const char* members : {R"("name":"G")", R"("name":"G","file_path":null,"mappings":[])"}) {
    auto map = read_profiles(profiles_with(std::string("\"id\":\"") + P1 + "\"," + members));
    ASSERT_TRUE(map.ok()) << map.error();
    const Profile& p = map->at(id(P1));
    EXPECT_FALSE(p.file_path.has_value());
    EXPECT_TRUE(p.mappings.empty());
    EXPECT_EQ(to_text(p), std::string(R"({"id":")") + P1 + R"(","name":"G","file_path":null,"mappings":[]})");
  }
}

// The object form needs just `id`, and `content` may be null, unlike the mappings of a profile.
// The array form is stricter than a profile's: three elements fail, even though the fourth could
// have been null.
TEST(Macro, Reading) {
  const std::string mid = std::string("\"") + M1 + "\"";
  // The cases with several wrong types peel off one fault at a time: with `content` gone the error
  // moves from 4 to the 3 of `description`, then to the 2 of `id`.
  run_cases(
      {
          {R"({"id":)" + mid + "}", ""},
          {R"({"id":)" + mid + R"(,"name":null,"description":null,"content":null})", ""},
          {R"({"id":)" + mid + R"(,"content":[{"event_type":"Hid"},["Keyboard",[1,2,3]]]})", ""},
          {R"({"id":)" + mid + R"(,"content":[{"event_type":"Hid"},{"event_type":"Pause"}]})",
           "unknown variant `Pause`, expected one of `Keyboard`, `Mouse`, `Hid`"},
          {R"({"id":)" + mid + R"(,"content":{}})", "invalid type: map, expected a sequence"},
          {R"({"id":)" + mid + R"(,"content":"steps"})", "invalid type: string \"steps\", expected a sequence"},
          {R"({"id":)" + mid + R"(,"name":1})", "invalid type: integer `1`, expected a string"},
          {R"({"name":"x"})", "missing field `id`"},
          // Byte order: content < description < id < name.
          {R"({"name":1,"id":2,"description":3,"content":4})", "invalid type: integer `4`, expected a sequence"},
          {R"({"name":1,"id":2,"description":3})", "invalid type: integer `3`, expected a string"},
          {R"({"name":1,"id":2})", "invalid type: integer `2`, expected a formatted UUID string"},
          // Array form: all four elements.
          {"[" + mid + ",null,null,null]", ""},
          {"[" + mid + R"(,"n","d",[]])", ""},
          {"[" + mid + ",null,null]", "invalid length 3, expected struct Macro with 4 elements"},
          {"[" + mid + "]", "invalid length 1, expected struct Macro with 4 elements"},
          {"[" + mid + ",null,null,null,null]", "invalid length 5, expected fewer elements in array"},
          {R"("macro")", "invalid type: string \"macro\", expected struct Macro"},
      },
      read_macro, fast::read_macro);
}

TEST(Macro, OnlyIdAndContent) {
  auto only_id = read_macro(json::parse(std::string(R"({"id":")") + M1 + "\"}"));
  ASSERT_TRUE(only_id.ok());
  EXPECT_EQ(only_id->id, id(M1));
  EXPECT_FALSE(only_id->name || only_id->description || only_id->content);

  auto full = read_macro(json::parse(std::string(R"({"id":")") + M1 + R"(","name":"N","description":"D","content":[
      {"event_type":"Keyboard","data":{"scan_code":30,"virtual_key":65,"flags":0},"delay":10},
      {"event_type":"Keyboard","data":{"scan_code":30,"virtual_key":65,"flags":128}},
      {"event_type":"Hid","delay":3}]})"));
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->name, "N");
  EXPECT_EQ(full->description, "D");
  ASSERT_TRUE(full->content);
  // ASSERT and not EXPECT, because the lines below index three steps.
  ASSERT_EQ(full->content->size(), 3u);
  EXPECT_EQ((*full->content)[0].delay, 10u);
  EXPECT_EQ((*full->content)[1].key()->flags, 128u);
  EXPECT_EQ((*full->content)[2].event_type(), InputEventType::Hid);

  // An empty list is a value of its own: content is set and holds no steps, while an absent
  // content leaves the optional empty.
  auto empty = read_macro(json::parse(std::string(R"({"id":")") + M1 + R"(","content":[]})"));
  ASSERT_TRUE(empty.ok());
  ASSERT_TRUE(empty->content);
  EXPECT_TRUE(empty->content->empty());
}

// A map gives all its entries or one error, with no partial result. A bad name is reported as the
// text from Uuid::parse behind the prefix `UUID parsing failed: `. Positions count from 1, so the
// `g` that ends a 36-character name is found at 36.
TEST(IdKeyedMaps, WholeValueFailsOnTheFirstError) {
  struct MapCase {
    std::string input;
    const char* error;
  } cases[] = {
      {"[]", "invalid type: sequence, expected a map"},
      {"null", "invalid type: null, expected a map"},
      {R"("x")", "invalid type: string \"x\", expected a map"},
      {R"({"default":{}})", "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 7"},
      {R"({"11111111-2222-3333-4444-55555555555g":{}})",
       "UUID parsing failed: invalid character: expected a hex digit, found `g` at 36"},
      // A good entry does not survive a bad one, before or after it in byte order.
      {std::string(R"({"00000000-0000-0000-0000-000000000001":{"id":")") + P1 +
           R"(","name":"ok"},"00000000-0000-0000-0000-000000000002":{"id":")" + P1 + R"("}})",
       "missing field `name`"},
      {std::string(R"({"00000000-0000-0000-0000-000000000001":7,"00000000-0000-0000-0000-000000000002":{"id":")") + P1 +
           R"(","name":"ok"}})",
       "invalid type: integer `7`, expected struct Profile"},
      // The name is judged before the record under it.
      {R"({"default":7})", "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 7"},
  };
  simdjson::dom::parser parser;
  for (const auto& c : cases) {
    auto profiles = read_profiles(json::parse(c.input));
    ASSERT_FALSE(profiles.ok()) << c.input;
    EXPECT_EQ(profiles.error(), c.error) << c.input;
    auto fast = fast::read_profiles(parser.parse(c.input).value());
    ASSERT_FALSE(fast.ok()) << c.input;
    EXPECT_EQ(fast.error(), c.error) << c.input;
  }
  auto macros = read_macros(json::parse(R"({"00000000-0000-0000-0000-000000000001":"m"})"));
  ASSERT_FALSE(macros.ok());
  EXPECT_EQ(macros.error(), "invalid type: string \"m\", expected struct Macro");
  auto array = read_macros(json::parse("[]"));
  ASSERT_FALSE(array.ok());
  EXPECT_EQ(array.error(), "invalid type: sequence, expected a map");
}

// The five names are texts of one id, so one entry must remain. They are taken in byte order, and
// a later one replaces an earlier one. The hyphen (0x2D) sorts before the digit 8 (0x38), so the
// form without hyphens comes after the lower-case hyphenated one; `u` (0x75) and `{` (0x7B)
// follow.
TEST(IdKeyedMaps, SpellingsOfOneIdAndTheLaterSortingWins) {
  // Byte order of the names: "0123ABCD-..." < "0123abcd-..." < "{0123abcd-...}" < "urn:uuid:...".
  const std::string spellings[] = {
      "0123ABCD-89AB-CDEF-0123-456789ABCDEF",   "0123abcd-89ab-cdef-0123-456789abcdef",
      "0123abcd89abcdef0123456789abcdef",       "urn:uuid:0123abcd-89ab-cdef-0123-456789abcdef",
      "{0123abcd-89ab-cdef-0123-456789abcdef}",
  };
  json macros = json::object();
  for (const auto& name : spellings) {
    // Each record's `name` repeats the spelling it stands under, so the surviving record tells
    // which spelling won. The `id` is the same in all five and would not show it.
    macros[name] = json::parse(std::string(R"({"id":")") + M1 + R"(","name":")" + name + "\"}");
  }
  auto map = read_macros(macros);
  ASSERT_TRUE(map.ok()) << map.error();
  ASSERT_EQ(map->size(), 1u);
  const Macro& m = map->at(id("0123abcd-89ab-cdef-0123-456789abcdef"));
  EXPECT_EQ(m.name, "{0123abcd-89ab-cdef-0123-456789abcdef}");  // '{' sorts after every other first byte
}

// The key comes from the name in the map and is not compared with the record's own `id`: both
// records carry M1, yet two entries result and none is under M1. The name is parsed first, so
// `...AA` is found as `...aa`.
TEST(IdKeyedMaps, EntriesAreKeyedByNameNotByTheirId) {
  auto map = read_macros(json::parse(std::string(R"({"00000000-0000-0000-0000-0000000000AA":{"id":")") + M1 +
                                     R"("},"00000000-0000-0000-0000-0000000000bb":{"id":")" + M1 + R"("}})"));
  ASSERT_TRUE(map.ok()) << map.error();
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at(id("00000000-0000-0000-0000-0000000000aa")).id, id(M1));
  EXPECT_EQ(map->at(id("00000000-0000-0000-0000-0000000000bb")).id, id(M1));
  EXPECT_EQ(map->count(id(M1)), 0u);

  auto empty = read_profiles(json::object());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// Large maps are read by several threads; the outcome must still be the one-by-one outcome.
TEST(IdKeyedMaps, LargeMapsKeepTheSequentialOutcome) {
  // Padding to twelve hex digits makes the byte order of the names the order of the numbers. 1700
  // is 6a4 and 9000 is 2328; without the zeros, `2328` would sort ahead of `6a4` and the first
  // case would expect the wrong error.
  auto name = [](unsigned n) { return fmt::format("00000000-0000-0000-0000-{:012x}", n); };
  auto large = [&](unsigned count) {
    json macros = json::object();
    for (unsigned n = 0; n < count; ++n) macros[name(n)] = json::parse(fmt::format(R"({{"id":"{}"}})", M1));
    return macros;
  };
  // The two bad members of the first case have different errors, so the text tells which was
  // reported: `late` would give a wrong type, the empty object gives a missing `id`. The highest
  // index must be listed first, since the first pair decides the size of the map.
  struct Case {
    const char* what;
    std::vector<std::pair<unsigned, json>> bad;  // member index, replacement
    const char* error;
  } cases[] = {
      {"two bad members far apart: the earlier one in byte order is reported",
       {{9'000, json("late")}, {1'700, json::parse("{}")}},
       "missing field `id`"},
      {"the last member alone is bad", {{4'999, json(7)}}, "invalid type: integer `7`, expected struct Macro"},
      {"the first member alone is bad", {{0, json(nullptr)}}, "invalid type: null, expected struct Macro"},
  };
  for (const auto& c : cases) {
    // Index 9000 calls for 10000 members, 4999 and 0 for 5000. Each index must lie below the
    // count, so that a member is replaced and not added; 4999 is then the very last one.
    json macros = large(c.bad.front().first >= 5'000 ? 10'000 : 5'000);
    for (const auto& [index, replacement] : c.bad) macros[name(index)] = replacement;
    auto map = read_macros(macros);
    ASSERT_FALSE(map.ok()) << c.what;
    EXPECT_EQ(map.error(), c.error) << c.what;
  }

  json macros = large(3'000);
  macros["not an id"] = json::object();  // sorts after every digit: the name fails, not the record
  auto bad_name = read_macros(macros);
  ASSERT_FALSE(bad_name.ok());
  // The empty record under that name would fail with "missing field `id`", so this prefix shows
  // that the name was judged first.
  EXPECT_THAT(bad_name.error(), testing::StartsWith("UUID parsing failed: "));

  // Two spellings of one id among many: the later-sorting one still wins.
  macros = large(3'000);
  // The plain name exists already and is overwritten, while the braced one is new: 3001 members go
  // in and 3000 entries come out. The braced name sorts after all the others, about a thousand
  // members away from its twin, and must still replace it.
  macros[name(2'000)] = json::parse(fmt::format(R"({{"id":"{}","name":"lower"}})", M1));
  macros["{" + name(2'000) + "}"] = json::parse(fmt::format(R"({{"id":"{}","name":"braced"}})", M1));
  auto map = read_macros(macros);
  ASSERT_TRUE(map.ok()) << map.error();
  EXPECT_EQ(map->size(), 3'000u);
  EXPECT_EQ(map->at(id(name(2'000).c_str())).name, "braced");
  EXPECT_EQ(map->at(id(name(2'999).c_str())).id, id(M1));
}

// The input has its members in the order mappings, name, file_path, id; the text must have them as
// id, name, file_path, mappings. The short event array comes out as an object with its defaults
// written out. Quotes and the line break in the name are escaped again, while `ä` stays as it is.
TEST(ProfileWriter, TextFormInDeclaredOrder) {
  auto map = read_profiles(profiles_with(std::string(R"("mappings":[)") + mapping_json() +
                                         R"(],"name":"Näme \"q\"\n","file_path":"C:\\Games\\x.exe","id":")" +
                                         "11111111-2222-3333-4444-555555555555" + "\""));
  ASSERT_TRUE(map.ok()) << map.error();
  const Profile& p = map->begin()->second;
  EXPECT_EQ(to_text(p), std::string(R"({"id":"11111111-2222-3333-4444-555555555555","name":"Näme \"q\"\n",)") +
                            R"("file_path":"C:\\Games\\x.exe","mappings":[{"key":{"version":1,"display":"Ctrl+A",)" +
                            R"("modifier_flags":1,"modifiers":[],"trigger":{"kind":"keyboard","display":"A","data":[)" +
                            R"({"scan_code":30,"virtual_key":65,"flags":0,"delay":0,"device_id":null}]}},)" +
                            R"("block_input":true,"resource_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee",)" +
                            R"("resource_type":"Macro","mode":"hold"}]})");
  // Read back, it is the same profile.
  auto again = read_profile(json::parse(to_text(p)));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, p);
}

// The id is kept as a value, so the braces and capitals of the input are gone from the text. An
// empty optional is written as the JSON word null, and a filled one exactly as the profile itself.
TEST(ProfileWriter, IdsAreLowerCaseAndNoProfileIsNull) {
  auto p = read_profile(json::parse(R"(["{ABCDEF01-2345-6789-ABCD-EF0123456789}","P"])"));
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(to_text(*p), R"({"id":"abcdef01-2345-6789-abcd-ef0123456789","name":"P","file_path":null,"mappings":[]})");
  EXPECT_EQ(to_text(std::optional<Profile>{}), "null");
  EXPECT_EQ(to_text(std::optional<Profile>{*p}), to_text(*p));
}

// What the fast parser's objects keep that the plain parser's do not (the text's member order
// and every duplicate) changes nothing: the last duplicate counts, fields are met in byte
// order of their keys, and of two spellings of one id the later-sorting one wins.
TEST(FastReader, TextOrderAndDuplicatesReadAsThePlainReaderDoes) {
  const std::string m1 = std::string("\"") + M1 + "\"";
  // The same id as m1 in another spelling. `A` is 0x41 and `a` is 0x61, so the lower-case name
  // sorts later and its record must win whichever comes first in the text.
  const std::string upper = "\"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE\"";
  // No results are written down here: the plain reader's outcome is the measure. Its parser keeps
  // the last of equal keys, so it does not meet the 7 in `"name":7,"name":"second"`; the fast
  // reader has both before it and must not fail on the first. Of the numbers, -2147483649 is one
  // below the smallest signed 32-bit value and 4294967296 is one above the largest unsigned one.
  const std::vector<std::string> inputs = {
      // Duplicate members inside a record: the last one counts, also when an earlier one is bad.
      "{" + m1 + R"(:{"id":)" + m1 + R"(,"name":7,"name":"second"}})",
      "{" + m1 + R"(:{"id":)" + m1 + R"(,"content":[{"event_type":"Mouse","event_type":"Hid","delay":1,"delay":2}]}})",
      // A duplicate name of the map: the last record under it counts.
      "{" + m1 + R"(:{"id":)" + m1 + R"(,"name":"first"},)" + m1 + R"(:{"id":)" + m1 + R"(,"name":"last"}})",
      "{" + m1 + R"(:{"id":)" + m1 + R"(,"name":7},)" + m1 + R"(:{"id":)" + m1 + R"(,"name":"fine"}})",
      // Two spellings of one id, in either text order.
      "{" + m1 + R"(:{"id":)" + m1 + R"(,"name":"lower"},)" + upper + R"(:{"id":)" + m1 + R"(,"name":"upper"}})",
      "{" + upper + R"(:{"id":)" + m1 + R"(,"name":"upper"},)" + m1 + R"(:{"id":)" + m1 + R"(,"name":"lower"}})",
      // Errors: the first in byte order of the keys, whatever the text order.
      "{" + m1 + R"(:{"name":7,"id":8}})",
      "{" + m1 + R"(:{"id":)" + m1 +
          R"(,"content":[{"data":{"virtual_key":-1,"scan_code":70000},"event_type":"Keyboard"}]}})",
      // Number forms: -0 is the integer 0; 1.0 and 1e3 are floating point; past 32 bits is too big.
      "{" + m1 + R"(:{"id":)" + m1 + R"(,"content":[{"event_type":"Keyboard","data":[-0,0,0],"delay":0}]}})",
      "{" + m1 + R"(:{"id":)" + m1 + R"(,"content":[{"event_type":"Keyboard","data":[1.0,0,0]}]}})",
      "{" + m1 + R"(:{"id":)" + m1 + R"(,"content":[{"event_type":"Keyboard","data":[1e3,0,0]}]}})",
      "{" + m1 + R"(:{"id":)" + m1 + R"(,"content":[{"event_type":"Mouse","data":[0,-2147483649,0,0,0]}]}})",
      "{" + m1 + R"(:{"id":)" + m1 + R"(,"content":[{"event_type":"Keyboard","data":[4294967296,0,0]}]}})",
      "{" + m1 + R"(:{"id":)" + m1 + R"(,"content":[{"event_type":"Keyboard","data":[0,0,0,18446744073709551615]}]}})",
      // Texts are unescaped alike and quoted alike in errors.
      "{" + m1 + R"(:{"id":)" + m1 + R"(,"name":"\u00e9\ud83d\ude00\n"}})",
      "{" + m1 + R"(:{"id":)" + m1 + R"(,"content":[{"event_type":"\u0001caf\u00e9"}]}})",
  };
  simdjson::dom::parser parser;
  for (const std::string& input : inputs) {
    auto plain = read_macros(json::parse(input));
    auto fast = fast::read_macros(parser.parse(input).value());
    // Asserted before the branches, which take a record or an error from both results. The message
    // shows the error of the side that failed.
    ASSERT_EQ(fast.ok(), plain.ok()) << input << " -> " << (plain.ok() ? fast.error() : plain.error());
    if (plain.ok()) {
      EXPECT_EQ(*fast, *plain) << input;
    } else {
      EXPECT_EQ(fast.error(), plain.error()) << input;
    }
  }
}

// A map the parser read in pieces: its members are those of the pieces in turn, with the
// whole map's outcome (duplicates and spellings across pieces, the first error in key order).
TEST(FastReader, AMapReadInPiecesReadsAsTheWholeMap) {
  const std::string m1 = std::string("\"") + M1 + "\"";
  const std::string upper = "\"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE\"";
  const std::string p1 = std::string("\"") + P1 + "\"";
  // Builds one member without outer braces, so the same text can stand in a piece or be joined
  // into the whole map. `key` and `id` bring their own quotes; `rest` is empty or starts with a
  // comma.
  const auto rec = [](const std::string& key, const std::string& id, const std::string& rest) {
    return key + R"(:{"id":)" + id + rest + "}";
  };
  // Each inner list is one map, cut with one member to a piece. In the first case M1 stands in the
  // first and third pieces, and `last` must count. In the second, the good record of the later
  // piece replaces the bad one. The two spellings come in both piece orders, and `lower` wins in
  // both.
  const std::vector<std::vector<std::string>> cases = {
      {rec(m1, m1, R"(,"name":"first")"), rec(p1, m1, ""), rec(m1, m1, R"(,"name":"last")")},
      {rec(m1, m1, R"(,"name":7)"), rec(m1, m1, R"(,"name":"fine")")},
      {rec(upper, m1, R"(,"name":"upper")"), rec(m1, m1, R"(,"name":"lower")")},
      {rec(m1, m1, R"(,"name":"lower")"), rec(upper, m1, R"(,"name":"upper")")},
      // The first error in key order is in the later piece.
      {rec(p1, m1, R"(,"name":7)"), rec(m1, m1, R"(,"name":8)")},
      {rec(m1, m1, ""), R"("not an id":{})"},
  };
  for (const auto& pieces : cases) {
    std::string whole = "{";
    // Each piece has its own parser, because an element points into its parser's document and
    // another parse would invalidate it. All of them must live until read_macros is done. The
    // vector gets its full size at once, so no parser moves while elements refer to it.
    std::vector<simdjson::dom::parser> parsers(pieces.size());
    std::vector<simdjson::dom::element> elements;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      whole += (i ? "," : "") + pieces[i];
      elements.push_back(parsers[i].parse("{" + pieces[i] + "}").value());
    }
    whole += "}";
    auto plain = read_macros(json::parse(whole));
    auto fast = fast::read_macros(std::span<const simdjson::dom::element>(elements));
    ASSERT_EQ(fast.ok(), plain.ok()) << whole;
    if (plain.ok()) {
      EXPECT_EQ(*fast, *plain) << whole;
    } else {
      EXPECT_EQ(fast.error(), plain.error()) << whole;
    }
  }
}

}  // namespace
}  // namespace vornic::records
