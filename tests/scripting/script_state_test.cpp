// A script's state file: its exact text, what reads as a state, and that no write loses
// what the file held.
#include "scripting/script_state.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "platform_linux/temp_dir.h"
#include "shell/headless/harness.h"
#include "shell/log.h"
#include "support/script_id.h"

namespace vornic::scripting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are on file before the
// caller reads them back. Opening it truncates whatever the file held.
void write_bytes(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Gives depth opening brackets and as many closing ones, so 2 yields [[]].
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Builds the same shape as nested_arrays, as a value. The innermost empty array is already one
// level, so the loop starts at 1: depth 3 wraps twice and gives [[[]]]. Depth 0 gives one level as
// well.
json nested_value(std::size_t depth) {
  json value = json::array();
  for (std::size_t i = 1; i < depth; ++i) value = json::array({std::move(value)});
  return value;
}

// Directory iteration has no set order, so the names are sorted to let tests compare whole lists.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ScriptStateFileTest : public ::testing::Test {
 protected:
  // dir_ must stay declared before path_, because members are built in that order and path_ is
  // computed from it. The result is dereferenced unchecked, which needs a data folder to be given.
  ScriptStateFileTest() : path_(*script_storage_path(dir_.path(), *records::Uuid::parse(kTestScriptId))) {}

  testing::TempDir dir_;
  fs::path path_;
};

TEST_F(ScriptStateFileTest, TheFileIsNamedByTheIdsCanonicalTextWhateverItsSpelling) {
  EXPECT_EQ(path_, dir_.path() / "script-storage" / (std::string(kTestScriptId) + ".json"));
  // No test code made this folder: asking for the path in the fixture's constructor created it.
  EXPECT_TRUE(fs::is_directory(dir_.path() / "script-storage"));
  for (const char* spelling : {"4A0B7C1E9D2F4E558A1B0C3D5E7F9A2B", "{4a0b7c1e-9d2f-4e55-8a1b-0C3D5E7F9A2B}",
                               "urn:uuid:4a0b7c1e-9d2f-4e55-8a1b-0c3d5e7f9a2b"}) {
    EXPECT_EQ(script_storage_path(dir_.path(), *records::Uuid::parse(spelling)), path_) << spelling;
  }
  // Without a data folder there is no path at all, so callers must check before dereferencing.
  EXPECT_EQ(script_storage_path(std::nullopt, *records::Uuid::parse(kTestScriptId)), std::nullopt);
}

TEST_F(ScriptStateFileTest, TheFolderIsPrivateToTheUser) {
  const fs::path folder = dir_.path() / "script-storage";
  // The mask drops the set-id and sticky bits, leaving just the read, write and execute bits to
  // compare: all three for the owner, none for others.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  // One an older version made open to others is narrowed.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  (void)script_storage_path(dir_.path(), *records::Uuid::parse(kTestScriptId));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  // Missing parents are made private too.
  (void)script_storage_path(dir_.path() / "new" / "data", *records::Uuid::parse(kTestScriptId));
  EXPECT_EQ(fs::status(dir_.path() / "new").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ScriptStateFileTest, TheFileIsPrettyPrintedExactly) {
  // Read from text whose members come unsorted, with a duplicate key, so the reader's rules
  // and the writer's form show together.
  write_bytes(path_, R"( {"z": {"b": [], "a": {}}, "": "é\"\\\n\u0001", "n": [1, -5, 18446744073709551615,
      1.0, 0.1, 1e300, 12345678901234567890123], "dup": 1, "dup": true, "Dup": null} )");
  auto stored = read_script_storage(path_);
  ASSERT_EQ(stored.fault, std::nullopt);
  ASSERT_TRUE(save_script_storage(path_, stored));
  // Members come out in byte order, so "Dup" precedes "dup", and the later of the two "dup" values
  // wins. 18446744073709551615 still fits an unsigned 64-bit integer and keeps its digits, while
  // the 23-digit number becomes a double and is rounded. 1.0 keeps its fraction, é stays
  // unescaped, and no newline ends the file.
  const std::string expected =
      "{\n"
      "  \"\": \"é\\\"\\\\\\n\\u0001\",\n"
      "  \"Dup\": null,\n"
      "  \"dup\": true,\n"
      "  \"n\": [\n"
      "    1,\n"
      "    -5,\n"
      "    18446744073709551615,\n"
      "    1.0,\n"
      "    0.1,\n"
      "    1e+300,\n"
      "    1.2345678901234568e+22\n"
      "  ],\n"
      "  \"z\": {\n"
      "    \"a\": {},\n"
      "    \"b\": []\n"
      "  }\n"
      "}";
  EXPECT_EQ(read_file_bytes(path_), expected);
  // The save leaves no working file beside the state file.
  EXPECT_EQ(files_in(path_.parent_path()), std::vector<std::string>{std::string(kTestScriptId) + ".json"});
  // Integers and floats stay apart across a round trip.
  auto again = load_script_storage(path_);
  EXPECT_TRUE(again["n"][0].is_number_integer());
  EXPECT_TRUE(again["n"][3].is_number_float());
  EXPECT_EQ(script_state_text(again).value(), expected);
  EXPECT_EQ(script_state_text({}).value(), "{}");
}

TEST_F(ScriptStateFileTest, WhatReadsAsAState) {
  struct Case {
    const char* name;
    std::string bytes;
    bool usable;
    std::size_t keys;
  };
  // The outer object counts as a level too: 126 arrays inside it make 127 levels, which is
  // accepted, and 127 arrays make 128, which is refused. A byte-order mark, trailing text or a top
  // level other than an object makes the whole file unusable, with no partial result.
  const Case cases[] = {
      {"whitespace around", " \n\t{\"a\": 1}\r\n ", true, 1},
      {"empty object", "{}", true, 0},
      {"value 126 levels deep", "{\"a\":" + nested_arrays(126) + "}", true, 1},
      {"value 127 levels deep", "{\"a\":" + nested_arrays(127) + "}", false, 0},
      {"byte-order mark", "\xEF\xBB\xBF{\"a\": 1}", false, 0},
      {"array", "[1, 2]", false, 0},
      {"string", "\"text\"", false, 0},
      {"number", "7", false, 0},
      {"text after the object", "{\"a\": 1} {}", false, 0},
      {"not JSON", "{\"a\": ", false, 0},
      {"empty file", "", false, 0},
      {"not UTF-8", "{\"a\": \"\xFF\"}", false, 0},
  };
  for (const auto& c : cases) {
    write_bytes(path_, c.bytes);
    auto stored = read_script_storage(path_);
    EXPECT_EQ(!stored.fault.has_value(), c.usable) << c.name << ": " << stored.fault.value_or("");
    EXPECT_EQ(stored.state.size(), c.keys) << c.name;
    // load_script_storage gives the same state without the fault, so an unusable file and an empty
    // object look alike to its callers.
    EXPECT_EQ(load_script_storage(path_).size(), c.keys) << c.name;
  }
  // A missing file is an ordinary empty state with no fault, unlike the zero-byte file above,
  // which counts as broken.
  fs::remove(path_);
  auto missing = read_script_storage(path_);
  EXPECT_EQ(missing.fault, std::nullopt);
  EXPECT_TRUE(missing.state.empty());
}

TEST_F(ScriptStateFileTest, AFileThatCannotBeReadIsKeptAsideBeforeAFreshOneIsWritten) {
  log::CaptureSink sink;
  const std::string broken = "{\"volume\": 7, \"name\": \"half-writ";
  write_bytes(path_, broken);
  auto stored = read_script_storage(path_);
  ASSERT_TRUE(stored.fault);
  // Nothing is salvaged from the broken text: the state starts empty, so the saved file holds this
  // one member and the old name is gone.
  stored.state["volume"] = 3;
  ASSERT_TRUE(save_script_storage(path_, stored));

  EXPECT_EQ(read_file_bytes(path_), "{\n  \"volume\": 3\n}");
  auto names = files_in(path_.parent_path());
  ASSERT_EQ(names.size(), 2u);
  // The kept file's full name is not known beforehand, so it is taken as whichever of the two is
  // not the state file.
  const std::string kept = names[0] == std::string(kTestScriptId) + ".json" ? names[1] : names[0];
  EXPECT_TRUE(kept.starts_with(std::string(kTestScriptId) + ".json.unreadable-")) << kept;
  EXPECT_EQ(read_file_bytes(path_.parent_path() / kept), broken);
  auto lines = sink.matching(kept);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_EQ(lines[0].target, "vornic::scripting::api::storage");

  // A second broken file the same second is kept under a name of its own.
  write_bytes(path_, "[]");
  // Here a bare state is passed with no read before it, so the save itself has to notice that the
  // array on file is not a state.
  ASSERT_TRUE(save_script_storage(path_, ScriptState{{"a", 1}}));
  EXPECT_EQ(files_in(path_.parent_path()).size(), 3u);
  // A good file is simply replaced.
  ASSERT_TRUE(save_script_storage(path_, ScriptState{{"a", 2}}));
  EXPECT_EQ(files_in(path_.parent_path()).size(), 3u);
  EXPECT_EQ(sink.matching("kept as").size(), 2u);
}

// Writing stops part-way (the process's file size limit), as when the disk fills.
TEST_F(ScriptStateFileTest, AnInterruptedWriteLeavesTheOldFileWhole) {
  ASSERT_TRUE(save_script_storage(path_, ScriptState{{"kept", "yes"}}));
  const std::string before = read_file_bytes(path_);

  // The 4096 characters of text exceed the 1024-byte limit set below, so the write must fail
  // before it is complete.
  ScriptState big{{"text", std::string(4096, 'x')}};
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that the
  // save can report.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Lowering just the soft limit leaves the hard one alone, so the old value can be put back
  // without privileges.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Status saved = save_script_storage(path_, big);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // The limit and handler belong to the whole process, so both are restored before the assertions:
  // a failing ASSERT returns at once and would leave them changed for later tests.
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Storage write error: File too large");
  EXPECT_EQ(read_file_bytes(path_), before);
  // The partly written data must not stay behind under another name either.
  EXPECT_EQ(files_in(path_.parent_path()), std::vector<std::string>{std::string(kTestScriptId) + ".json"});
}

TEST_F(ScriptStateFileTest, WriteFailuresAreReportedAndChangeNothing) {
  struct Case {
    const char* name;
    ScriptState state;
    // An empty text means the save must succeed; otherwise it is the start of the expected error.
    std::string error;
  };
  // The writer's limit matches the reader's: 126 levels of value plus the outer object can be read
  // back, one more could not. The byte C3 opens a two-byte UTF-8 sequence that has no second byte.
  const Case cases[] = {
      {"value nested as deep as the file holds", {{"deep", nested_value(126)}}, ""},
      {"value nested one level deeper",
       {{"deep", nested_value(127)}},
       "JSON serialize error: the value of \"deep\" is nested deeper than 126 levels"},
      {"text that is not UTF-8", {{"bad", "\xC3"}}, "JSON serialize error: [json.exception.type_error.316]"},
  };
  for (const auto& c : cases) {
    // This compact text differs from the printed form, so even a rewrite of the same state would
    // show in the comparison below.
    write_bytes(path_, "{\"old\": 1}");
    Status saved = save_script_storage(path_, c.state);
    if (c.error.empty()) {
      EXPECT_TRUE(saved) << c.name << ": " << saved.error();
      EXPECT_EQ(load_script_storage(path_), c.state) << c.name;
      continue;
    }
    ASSERT_FALSE(saved) << c.name;
    EXPECT_TRUE(saved.error().starts_with(c.error)) << c.name << ": " << saved.error();
    EXPECT_EQ(read_file_bytes(path_), "{\"old\": 1}") << c.name;
  }
  // The folder is gone (it could not be created, say).
  fs::remove_all(path_.parent_path());
  // Saving does not recreate the folder. script_storage_path does that, and path_ was computed
  // before the removal.
  Status saved = save_script_storage(path_, ScriptState{{"a", 1}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Storage write error: No such file or directory");
}

TEST(ScriptStateEvent, CarriesTheCanonicalIdAndTheWholeState) {
  shell::headless::Harness harness{shell::Builder{}};
  emit_script_state_changed(harness.app(), *records::Uuid::parse("{4A0B7C1E-9D2F-4E55-8A1B-0C3D5E7F9A2B}"),
                            ScriptState{{"b", json::array({1, 2.5})}, {"a", "x"}});
  auto events = harness.backend().events_named("script-state-changed");
  ASSERT_EQ(events.size(), 1u);
  // The payload is a JSON array of two arguments, the id in lower case without braces and the
  // state in compact form with sorted keys, although "b" was given first.
  EXPECT_EQ(events[0].payload, std::string("[\"") + kTestScriptId + "\",{\"a\":\"x\",\"b\":[1,2.5]}]");
}

}  // namespace
}  // namespace vornic::scripting
