// The script global `Storage`: what each method stores and gives back, the change event,
// the initial-state merge and the failures a script sees.
#include "scripting/api/storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "js_test_support.h"
#include "platform_linux/temp_dir.h"
#include "scripting/api/modules.h"
#include "scripting/api_docs.h"
#include "scripting/script_state.h"
#include "shell/headless/harness.h"
#include "shell/log.h"
#include "support/script_id.h"

namespace vornic::scripting::api {
namespace {

namespace fs = std::filesystem;
using js::testing::eval;
using nlohmann::json;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Creates the parent folders because tests place a state file before install has made the folder.
void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Gives 0 when the file cannot be examined. Tests compare the number before and after an install
// to see whether a new file took the old one's place.
ino_t inode_of(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The context is declared last and so destroyed first, while the application and folder that the
// installed global was given still exist.
class StorageTest : public ::testing::Test {
 protected:
  StorageTest() : harness_(shell::Builder{}) {}

  // A fresh context with `Storage` installed over `data_dir` (the temporary folder by default).
  void install(const InitialState& initial = std::nullopt, std::optional<DataDir> data_dir = std::nullopt) {
    // Script globals start afresh with each install, but the files in dir_ and the events recorded
    // by harness_ carry over, so tests that install repeatedly must clear or count them. Leaving
    // data_dir out selects the temporary folder; passing an empty DataDir means having no folder.
    context_ = std::make_unique<js::Context>();
    install_storage(context_->get(), id_, data_dir ? *data_dir : DataDir(dir_.path()), harness_.app(), initial);
  }
  std::string run(const std::string& source) { return eval(context_->get(), source); }
  std::vector<shell::headless::EmittedEvent> events() {
    return harness_.backend().events_named("script-state-changed");
  }
  // Spelled out by hand because script_storage_path would create the folder, and some tests check
  // whether it exists.
  fs::path file() const { return dir_.path() / "script-storage" / (std::string(kTestScriptId) + ".json"); }

  testing::TempDir dir_;
  shell::headless::Harness harness_;
  records::Uuid id_ = *records::Uuid::parse(kTestScriptId);
  std::unique_ptr<js::Context> context_;
};

TEST_F(StorageTest, TheFourMethodsInOrder) {
  install();
  EXPECT_EQ(run("Object.keys(Storage).join()"), "SetString,GetString,SetObject,GetObject");
  // Installing makes the folder; the file waits for the first value stored.
  EXPECT_TRUE(fs::is_directory(dir_.path() / "script-storage"));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(StorageTest, WhatEachMethodStoresAndGivesBack) {
  struct Case {
    const char* script;  // its completion value is compared
    const char* expected;
  };
  const Case cases[] = {
      {"Storage.SetString('count', 42); Storage.GetString('count')", "42"},
      {"typeof Storage.SetString('k', 'v')", "undefined"},
      {"Storage.SetString('k', 'v'); typeof Storage.GetObject('k') + ':' + Storage.GetObject('k')", "string:v"},
      {"Storage.SetString('k'); Storage.GetString('k')", "undefined"},
      {"Storage.SetString(); Storage.GetString('undefined')", "undefined"},
      {"Storage.SetString({}, [1, 2]); Storage.GetString('[object Object]')", "1,2"},
      {"Storage.SetString('k', 'a\\uD800b\\0c'); Storage.GetString('k') === 'a\\\\uD800b\\0c'", "true"},
      {"Storage.SetString('Key', 'upper'); Storage.SetString('key', 'lower'); "
       "Storage.GetString('Key') + Storage.GetString('key')",
       "upperlower"},
      {"Storage.SetString('', 'empty key'); Storage.GetString('')", "empty key"},
      {"Storage.GetString('never set') === null && Storage.GetObject('never set') === null", "true"},
      {"['n', 'b', 'a', 'o'].map(k => { Storage.SetObject(k, {n: 1, b: true, a: [], o: {}}[k]);"
       " return Storage.GetString(k); }).every(v => v === null)",
       "true"},
      {"Storage.SetObject('u', undefined); Storage.SetObject('f', () => 1); Storage.SetObject('nan', NaN);"
       " [Storage.GetObject('u'), Storage.GetObject('f'), Storage.GetObject('nan')].every(v => v === null)",
       "true"},
      {"Storage.SetObject('o', {b: 1, a: {d: [1, 'x', null], c: 2.5}}); JSON.stringify(Storage.GetObject('o'))",
       "{\"a\":{\"c\":2.5,\"d\":[1,\"x\",null]},\"b\":1}"},
      {"Storage.SetObject('d', new Date(0)); Storage.GetObject('d')", "1970-01-01T00:00:00.000Z"},
      {"Storage.SetObject('big', 18446744073709551615); Storage.GetObject('big')", "18446744073709552000"},
      {"Storage.SetObject('x', 1.0); Storage.SetObject('y', 0.5); Storage.GetObject('x') + Storage.GetObject('y')",
       "1.5"},
      {"Storage.SetString('s', 'text'); Storage.SetObject('s', [1]); Array.isArray(Storage.GetObject('s'))", "true"},
      {"const p = JSON.parse('{\"__proto__\": {\"polluted\": 1}}'); Storage.SetObject('p', p);"
       " const back = Storage.GetObject('p');"
       " [Object.getPrototypeOf(back) === Object.prototype, Object.keys(back).join(), back.polluted,"
       "  back.__proto__ === undefined].join()",
       "true,__proto__,,false"},
      {"JSON.stringify = () => '{\"swapped\": true}'; Storage.SetObject('j', 1); Storage.GetObject('j').swapped",
       "true"},
      {"JSON.stringify = () => undefined; Storage.SetObject('j', 1); Storage.GetObject('j')", "null"},
      {"delete globalThis.JSON; Storage.SetObject('j', {a: 1}); Storage.GetObject('j')", "null"},
  };
  for (const auto& c : cases) {
    // Every case needs an empty state and a new context, since some replace JSON.stringify or
    // delete JSON, which would spoil the cases after them.
    fs::remove(file());
    install();
    EXPECT_EQ(run(c.script), c.expected) << c.script;
  }
}

TEST_F(StorageTest, TheFileListsNestedMembersSortedAndKeepsIntegersApart) {
  install();
  run("Storage.SetObject('prefs', {delay: 100, b: 1.5, a: [true, null]}); Storage.SetString('count', '1')");
  // The text "1" keeps its quotes and 100 gains no fraction. Nested members are sorted too, though
  // the script listed delay first.
  EXPECT_EQ(read_bytes(file()),
            "{\n  \"count\": \"1\",\n  \"prefs\": {\n    \"a\": [\n      true,\n      null\n    ],\n"
            "    \"b\": 1.5,\n    \"delay\": 100\n  }\n}");
}

TEST_F(StorageTest, EverySetterSendsOneEventWithTheWholeStateReadAnew) {
  install();
  run("Storage.SetString('a', 'x')");
  // Another writer (the settings panel) changed the file meanwhile.
  ASSERT_TRUE(set_script_state_value(harness_.app(), file(), id_, "panel", json(3)));
  run("Storage.SetObject('b', [1])");
  run("Storage.GetString('a'); Storage.GetObject('b')");
  auto sent = events();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].payload, std::string("[\"") + kTestScriptId + "\",{\"a\":\"x\"}]");
  // The script was not told of the panel's value, yet it is here: the setter reads the file again
  // before adding "b", so it does not overwrite what others stored.
  EXPECT_EQ(sent[2].payload, std::string("[\"") + kTestScriptId + "\",{\"a\":\"x\",\"b\":[1],\"panel\":3}]");
}

TEST_F(StorageTest, ASetterThatFailsStoresNothingAndSendsNothing) {
  struct Case {
    const char* script;
    // The start of String(e), which leaves the engine's own wording after the type name open.
    const char* thrown;
  };
  // Errors from converting the key or value reach the script unchanged, even a thrown string. In
  // the nesting case the array starts one level deep and 125 wraps make it 126, which is stored
  // under "ok"; one more wrap makes 127 and is refused. 400 levels must give the same message, not
  // some other failure.
  const Case cases[] = {
      {"const o = {}; o.self = o; Storage.SetObject('k', o)", "TypeError"},
      {"Storage.SetObject('k', 10n)", "TypeError"},
      {"Storage.SetObject('k', {toJSON() { throw new RangeError('own') }})", "RangeError: own"},
      {"Storage.SetString(Symbol('s'), 'v')", "TypeError"},
      {"Storage.SetString('k', {toString() { throw 'from toString' }})", "from toString"},
      {"Storage.GetString({toString() { throw 'from key' }})", "from key"},
      {"let a = []; for (let i = 1; i < 126; ++i) a = [a]; Storage.SetObject('ok', a); a = [a]; Storage.SetObject('k', "
       "a)",
       "Error: JSON serialize error: the value of \"k\" is nested deeper than 126 levels"},
      {"let a = []; for (let i = 1; i < 400; ++i) a = [a]; Storage.SetObject('k', a)",
       "Error: JSON serialize error: the value of \"k\" is nested deeper than 126 levels"},
  };
  for (const auto& c : cases) {
    // The old value under "k" would be lost if a failing setter wrote anything for that key.
    write_bytes(file(), "{\"k\": \"old\"}");
    install();
    // The harness keeps events from earlier cases, so the count is taken as a difference.
    const std::size_t before = events().size();
    // If nothing is thrown the script yields "returned", which matches no expected prefix and so
    // fails the case.
    const std::string thrown = run(std::string("try { ") + c.script + "; 'returned' } catch (e) { String(e) }");
    EXPECT_TRUE(thrown.starts_with(c.thrown)) << c.script << " gave " << thrown;
    EXPECT_EQ(load_script_storage(file())["k"], "old") << c.script;
    // Only the 126-level value before the refused one was stored.
    EXPECT_LE(events().size() - before, 1u) << c.script;
  }
}

TEST_F(StorageTest, WithoutADataFolderSettersThrowAndGettersGiveNull) {
  // The initial state does not stand in for the missing folder: the getters below give null for
  // "a" although it is given here as 1.
  install(json{{"a", 1}}, DataDir());
  // Comparing the constructor shows that a plain Error is thrown, not one of its subclasses.
  EXPECT_EQ(run("try { Storage.SetString('a', 'b') } catch (e) { [e.constructor === Error, e.message].join() }"),
            "true,Storage unavailable: no data dir");
  EXPECT_EQ(run("try { Storage.SetObject('a', 1) } catch (e) { e.message }"), "Storage unavailable: no data dir");
  // The value is still turned into text first: what that throws comes out instead.
  EXPECT_EQ(run("try { Storage.SetObject('a', 1n) } catch (e) { e.constructor.name }"), "TypeError");
  EXPECT_EQ(run("[Storage.GetString('a'), Storage.GetObject('a')].every(v => v === null)"), "true");
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(fs::exists(dir_.path() / "script-storage"));
}

TEST_F(StorageTest, AWriteErrorIsThrownWithTheSystemsText) {
  // The data folder is a file, so no state folder can be made below it.
  const fs::path blocked = dir_.path() / "not-a-folder";
  write_bytes(blocked, "x");
  install(std::nullopt, DataDir(blocked));
  EXPECT_EQ(run("try { Storage.SetString('a', 'b'); 'stored' } catch (e) { e.message }"),
            "Storage write error: Not a directory");
  // The getter treats an unreachable file as having no value and does not throw, unlike the
  // setter.
  EXPECT_EQ(run("Storage.GetString('a')"), "null");
  EXPECT_TRUE(events().empty());
}

TEST_F(StorageTest, TheInitialStateFillsOnlyTheKeysTheFileLacks) {
  struct Case {
    const char* name;
    std::optional<std::string> file_before;  // none: no file
    InitialState initial;
    std::optional<std::string> file_after;  // none: no file; same text as before: not rewritten
  };
  // The merge works on top-level keys: with "a" 5 on file and "a" 1, "b" 2 given, "a" stays 5 and
  // "b" is added. When no key is missing the file keeps its compact text, which a save would have
  // reprinted. An initial state that is absent, empty or not an object creates no file.
  const Case cases[] = {
      {"file keeps its values", "{\"a\": 5}", json{{"a", 1}, {"b", 2}}, "{\n  \"a\": 5,\n  \"b\": 2\n}"},
      {"no file yet", std::nullopt, json{{"b", {{"y", 1}, {"x", 2.0}}}},
       "{\n  \"b\": {\n    \"x\": 2.0,\n    \"y\": 1\n  }\n}"},
      {"every key already there", "{\"a\": 5, \"b\": 6}", json{{"a", 1}}, "{\"a\": 5, \"b\": 6}"},
      {"empty initial state", std::nullopt, json::object(), std::nullopt},
      {"no initial state", std::nullopt, std::nullopt, std::nullopt},
      {"initial state not an object", std::nullopt, json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) {
    // Removing the whole folder also makes each install create it again, which is checked even for
    // the cases that store nothing.
    fs::remove_all(dir_.path() / "script-storage");
    if (c.file_before) write_bytes(file(), *c.file_before);
    // Must be taken before install, which may put another file in this place.
    const ino_t inode = inode_of(file());
    install(c.initial);
    EXPECT_TRUE(fs::is_directory(file().parent_path())) << c.name;
    if (c.file_after) {
      EXPECT_EQ(read_bytes(file()), *c.file_after) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(file())) << c.name;
    }
    // Equal text alone would not rule out a rewrite with the same bytes, so the file itself must
    // also be the same one.
    if (c.file_before && c.file_after == c.file_before) {
      EXPECT_EQ(inode_of(file()), inode) << c.name;
    }
  }
  // Filling in initial values is silent: none of the cases above sent a change event.
  EXPECT_TRUE(events().empty());
}

TEST_F(StorageTest, TheMergeKeepsAnUnusableFileAsideAndWarnsWhenItCannotStore) {
  log::CaptureSink sink;
  write_bytes(file(), "{\"a\": ");
  // The cut-off file counts as an empty state, so "a" is missing and the initial value is stored
  // after the broken text has been moved aside.
  install(json{{"a", 1}});
  EXPECT_EQ(read_bytes(file()), "{\n  \"a\": 1\n}");
  // The match stops at the fixed part of the kept name, because what follows is not known here.
  EXPECT_EQ(sink.matching("kept as " + file().filename().string() + ".unreadable-").size(), 1u);

  const fs::path blocked = dir_.path() / "not-a-folder";
  write_bytes(blocked, "x");
  // A failed merge does not make install fail; it shows up as a warning in the log, carrying the
  // same error text a setter would throw.
  install(json{{"a", 1}}, DataDir(blocked));
  auto warnings = sink.matching("initial state not stored");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, std::string("Script ") + kTestScriptId +
                                     " initial state not stored: Storage write error: "
                                     "Not a directory");
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  // The script still gets its global.
  EXPECT_EQ(run("typeof Storage.GetString"), "function");
}

TEST(StorageDocs, TheDeclarationsTheEditorSees) {
  const std::string text = render_api_declarations({storage_docs()});
  for (const char* line :
       {"  SetString(key: string, value: string): void;\n", "  GetString(key: string): string | null;\n",
        "  SetObject(key: string, value: unknown): void;\n", "  GetObject<T = unknown>(key: string): T | null;\n",
        "declare const Storage: StorageAPI;\n"}) {
    // Each line is searched for separately, so their order and any text between them stay free,
    // while the closing newline pins the end of each declaration.
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
}

}  // namespace
}  // namespace vornic::scripting::api
