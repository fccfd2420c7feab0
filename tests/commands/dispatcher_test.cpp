// The command dispatcher on the headless shell: name matching, argument reading in table
// order, error forms, and where each command runs.
#include "commands/dispatcher.h"

#include "commands/push_readers.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <string>

#include "context/context.h"
#include "lib.h"
#include "scripting/api_docs.h"
#include "shell/headless/harness.h"
#include "shell/log.h"
#include "shell/parsed_args.h"
#include "shell/streamed_push.h"
#include "state.h"

namespace vornic::commands {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using shell::Reply;

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : harness_(make_builder(), context::generate_context()) {
    harness_.start();
    EXPECT_TRUE(harness_.backend().sync());
  }

  Reply call(const std::string& name, shell::Payload payload = Json::object()) {
    auto answer = harness_.backend().invoke(name, std::move(payload));
    if (answer.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << name << " was not answered";
      return {};
    }
    return answer.get();
  }

  shell::headless::Harness harness_;
};

Reply failure(const std::string& text) { return Reply::failure(Json(text)); }

// A push's answer with the number of the set it made taken out: each push of the same text
// makes the next number, so only the outcome is compared.
Reply outcome(Reply reply) {
  if (reply.ok && reply.value.is_number_unsigned()) reply.value = "a set's number";
  return reply;
}

// The arguments' text of a push as the bridge's pieces of `size` characters read it as they
// come; none when the command's pushes, or these arguments, are not read that way.
std::optional<shell::Payload> streamed(const std::string& command, const std::string& args, std::size_t size) {
  auto reader = push_reader(command);
  if (!reader || !shell::StreamedPush::streams(args, *reader)) return std::nullopt;
  auto push = std::make_shared<shell::StreamedPush>(command, std::move(reader));
  for (std::size_t at = 0; at < args.size(); at += size) push->add(args.substr(at, size));
  push->finish();
  return shell::Payload(std::move(push));
}

TEST(CommandTableTest, FiftyTwoNamesOfEightToThirtyFiveBytes) {
  auto names = command_names();
  ASSERT_EQ(names.size(), 52u);
  std::set<std::string_view> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), 52u);
  int main_thread = 0, task = 0;
  std::set<std::size_t> lengths;
  for (auto name : names) {
    EXPECT_TRUE(is_command(name)) << name;
    lengths.insert(name.size());
    if (runs_on(name) != Runs::Ordered) (runs_on(name) == Runs::Main ? main_thread : task)++;
  }
  EXPECT_EQ(main_thread, 23);
  EXPECT_EQ(task, 26);
  // The record pushes are read off the main thread, in order with its calls.
  for (auto name : {"update_macros", "update_profiles"}) EXPECT_EQ(runs_on(name), Runs::Ordered) << name;
  // The credential store may wait for a keyring's unlock prompt: never on the main thread.
  for (auto name :
       {"save_auth_token", "get_auth_token", "clear_auth_token", "get_auth_token_file", "check_local_service"})
    EXPECT_EQ(runs_on(name), Runs::Task);
  EXPECT_EQ(*lengths.begin(), 8u);
  EXPECT_EQ(*lengths.rbegin(), 35u);
  for (std::size_t absent : {26u, 28u, 29u, 30u, 33u, 34u}) EXPECT_FALSE(lengths.contains(absent)) << absent;
}

TEST_F(DispatcherTest, NamesThatAreNotCommandsAreRefusedByTheShell) {
  const std::string names[] = {
      "Send_key",                              // letter case
      "SEND_KEY",                              //
      "send_key ",                             // trailing blank
      " send_key",                             // leading blank
      "get_script_u",                          // missing last letter
      "stop_macr",                             //
      "send_ke",                               // 7 bytes
      std::string(26, 'a'),                    // 26 bytes: no command has this length
      "set_panic_stop_on_desktop_switchx",     // 33 bytes
      "get_panic_stop_on_desktop_switch_now",  // 36 bytes
      "",
  };
  for (const auto& name : names) {
    EXPECT_FALSE(is_command(name)) << name;
    EXPECT_EQ(call(name), failure("Command " + name + " not found")) << name;
  }
}

TEST(PluginNamesTest, TheUpdaterAndTheRestartAreReachedOnlyThroughTheAuthority) {
  struct Case {
    bool granted;
    const char* name;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {true, "plugin:updater|check", Json::object(), "Updates are not configured for this build"},
      {true, "plugin:updater|download_and_install", Json{{"version", "3.4.0"}},
       "no update to version 3.4.0 was offered; check for updates first"},
      {true, "plugin:updater|download_and_install", Json::object(),
       "invalid args `version` for command `plugin:updater|download_and_install`: command "
       "plugin:updater|download_and_install missing required key version"},
      // Granted, and carried out by neither the shell nor the program.
      {true, "plugin:updater|download", Json::object(), "Command plugin:updater|download not found"},
      // The program's table holds these names, yet a page without the grant never reaches it.
      {false, "plugin:updater|check", Json::object(), "Command plugin:updater|check not allowed by ACL"},
      {false, "plugin:process|restart", Json::object(), "Command plugin:process|restart not allowed by ACL"},
  };
  for (const Case& c : cases) {
    auto context = context::generate_context();
    if (!c.granted) context.authority = shell::CommandAuthority();
    shell::headless::Harness harness(make_builder(), std::move(context));
    harness.start();
    auto answer = harness.backend().invoke(c.name, c.args);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << c.name;
    EXPECT_EQ(answer.get(), failure(c.error)) << c.name;
    EXPECT_FALSE(harness.backend().restart_requested()) << c.name;
  }
}

TEST_F(DispatcherTest, AHugeNameIsCutInTheNotFoundText) {
  const std::string name = std::string(1 << 20, 'x');
  Reply r = call(name);
  EXPECT_EQ(r, failure("Command " + std::string(64, 'x') + "... not found"));
  // No character is split by the cut.
  Reply wide = call(std::string(63, 'x') + "\u00e9" + std::string(100, 'y'));
  EXPECT_EQ(wide, failure("Command " + std::string(63, 'x') + "... not found"));
}

TEST_F(DispatcherTest, ADeepScriptStateIsRefusedNotWalked) {
  Json deep = Json::object();
  for (int i = 0; i < 100'000; ++i) {
    Json outer = Json::object();
    outer["a"] = std::move(deep);  // moved: a copy would recurse through the whole value
    deep = std::move(outer);
  }
  Json args = Json{{"scriptId", "x"}, {"scriptBody", ""}};
  args["scriptState"] = std::move(deep);
  EXPECT_EQ(call("run_script", std::move(args)),
            failure("invalid args `scriptState` for command `run_script`: nested deeper than 512 levels"));
}

TEST_F(DispatcherTest, ArgumentErrorsInReadingOrderAndNoBodyRuns) {
  struct Case {
    const char* command;
    shell::Payload payload;
    std::string error;
  };
  const Case cases[] = {
      {"send_key", Json{{"vk", 65536}, {"scanCode", 30}, {"flags", 0}},
       "invalid args `vk` for command `send_key`: invalid value: integer `65536`, expected u16"},
      {"send_key", Json{{"vk", -1}, {"scanCode", 30}, {"flags", 0}},
       "invalid args `vk` for command `send_key`: invalid value: integer `-1`, expected u16"},
      // The first failing argument wins: vk is read before the missing flags.
      {"send_key", Json{{"vk", 65536}, {"scanCode", 30}},
       "invalid args `vk` for command `send_key`: invalid value: integer `65536`, expected u16"},
      {"send_key", Json{{"vk", 65}, {"scanCode", 30}},
       "invalid args `flags` for command `send_key`: command send_key missing required key flags"},
      {"send_key", Json{{"vk", 65}, {"scanCode", 30.5}, {"flags", 0}},
       "invalid args `scanCode` for command `send_key`: invalid type: floating point `30.5`, expected u32"},
      {"send_key", shell::Bytes{1, 2, 3},
       "invalid args `vk` for command `send_key`: command send_key expected a value for key vk but the IPC "
       "call "
       "used a bytes payload"},
      // A payload that is not an object counts as missing every key.
      {"send_key", Json::array({65, 30, 0}),
       "invalid args `vk` for command `send_key`: command send_key missing required key vk"},
      {"send_key", Json(nullptr), "invalid args `vk` for command `send_key`: command send_key missing required key vk"},
      {"block_key", Json{{"vk", 65}, {"scanCode", -1}},
       "invalid args `scanCode` for command `block_key`: invalid value: integer `-1`, expected u32"},
      {"set_close_to_tray", Json{{"enabled", "true"}},
       "invalid args `enabled` for command `set_close_to_tray`: invalid type: string \"true\", expected a "
       "boolean"},
      {"set_close_to_tray", Json{{"enabled", nullptr}},
       "invalid args `enabled` for command `set_close_to_tray`: invalid type: null, expected a boolean"},
      {"get_app_icon", Json{{"path", 7}},
       "invalid args `path` for command `get_app_icon`: invalid type: integer `7`, expected a string"},
      {"set_ignored_hid_devices", Json{{"ignored", Json::array({"a", 1})}},
       "invalid args `ignored` for command `set_ignored_hid_devices`: invalid type: integer `1`, expected a "
       "string"},
      {"set_default_profile", Json{{"profileId", 5}},
       "invalid args `profileId` for command `set_default_profile`: invalid type: integer `5`, expected a "
       "formatted UUID string"},
      {"update_profiles", Json{{"profiles", Json::array()}},
       "invalid args `profiles` for command `update_profiles`: invalid type: sequence, expected a map"},
      {"save_server_index", Json{{"index", 4294967296}},
       "invalid args `index` for command `save_server_index`: invalid value: integer `4294967296`, expected "
       "u32"},
      {"run_script", Json{{"scriptId", "x"}, {"scriptBody", ""}, {"scriptState", Json::array()}},
       "invalid args `scriptState` for command `run_script`: invalid type: sequence, expected a map"},
      {"run_script", Json{{"scriptId", "x"}},
       "invalid args `scriptBody` for command `run_script`: command run_script missing required key "
       "scriptBody"},
      {"script_ui_action", Json{{"scriptId", "x"}, {"elementId", "e"}},
       "invalid args `value` for command `script_ui_action`: command script_ui_action missing required key "
       "value"},
      {"stop_macro", Json::object(),
       "invalid args `macroId` for command `stop_macro`: command stop_macro missing required key macroId"},
  };
  log::CaptureSink sink;
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.payload), failure(c.error)) << c.command;
  // No body ran: run_script's body refuses the id "x" and logs why, as this last call shows.
  EXPECT_TRUE(sink.matching("Invalid script ID").empty());
  EXPECT_NE(call("run_script", Json{{"scriptId", "x"}, {"scriptBody", ""}}), Reply::success(Json(nullptr)));
  EXPECT_FALSE(sink.matching("Invalid script ID").empty()) << "the check above could not see a body run";
}

// The bridge hands the record pushes over as the fast parser's message: each is answered as
// the same arguments given as a JSON value are.
TEST_F(DispatcherTest, RecordPushesFromTheFastParserAnswerAsFromAValue) {
  const std::string id = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
  const std::string macro = R"({"id":")" + id + R"(","content":[{"event_type":"Hid"}]})";
  // 20,000 macros, `middle` standing halfway.
  const auto many_macros = [](const std::string& middle) {
    std::string out = "{";
    for (int i = 0; i < 20'000; ++i) {
      if (i == 10'000) out += middle;
      out += fmt::format(R"("{:08x}-0000-4000-8000-000000000000":{{"id":"{:08x}-0000-4000-8000-000000000000",)"
                         R"("content":[{{"event_type":"Keyboard","data":[48,66,0]}}]}},)",
                         i, i);
    }
    out.back() = '}';
    return out;
  };
  struct Case {
    const char* command;
    std::string args;
  } cases[] = {
      {"update_macros", R"({"macros":{")" + id + R"(":)" + macro + "}}"},
      {"update_macros", R"({"macros":7,"macros":{}})"},
      {"update_macros", R"({"macros":{},"macros":7})"},
      {"update_macros", R"({"macros":{")" + id + R"(":{"content":[]}}})"},
      {"update_macros", R"({"other":{}})"},
      {"update_macros", "[1]"},
      {"update_profiles", R"({"profiles":[]})"},
      {"update_profiles", R"({"profiles":{"default":{}}})"},
      {"update_profiles", R"({"profiles":{}})"},
      // Long enough that the bridge's parse goes in pieces.
      {"update_macros", R"({"macros":)" + many_macros("") + "}"},
      {"update_macros", R"({"macros":)" + many_macros(R"("not an id":{},)") + "}"},
  };
  for (const Case& c : cases) {
    const std::string message = std::string(R"({"key":"k","cmd":")") + c.command + R"(","args":)" + c.args + "}";
    auto parsed = shell::ParsedArgs::parse(message, 512);
    ASSERT_TRUE(parsed) << message;
    const Reply fast = outcome(call(c.command, shell::Payload(std::move(parsed))));
    EXPECT_EQ(fast, outcome(call(c.command, Json::parse(c.args)))) << c.args;
    // A push joined from pieces comes as its text, parsed by the command's reader.
    EXPECT_EQ(fast, outcome(call(c.command, shell::Payload(shell::MessageText{message})))) << c.args;
    // Or read as its pieces came.
    if (auto pieces = streamed(c.command, c.args, 100'000)) {
      EXPECT_EQ(fast, outcome(call(c.command, std::move(*pieces)))) << c.args;
    }
  }
}

// A push read as its pieces come answers as its joined text does, wherever the pieces were
// cut: in a string, between the halves of an escape, inside the set's closing braces.
TEST_F(DispatcherTest, APushReadAsItComesAnswersAsItsJoinedText) {
  const std::string id = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee", other = "00000000-0000-4000-8000-00000000000b";
  const auto macro = [](const std::string& key, const std::string& name) {
    return "\"" + key + R"(":{"id":")" + key + R"(","name":")" + name + R"(","content":[{"event_type":"Hid"}]})";
  };
  // A name holding what was the cut between two records but for its escapes, and a record
  // holding what looks like the cut, one level down.
  const std::string decoy = R"(x},\"00000000-0000-4000-8000-00000000000c\":{)";
  const std::string nested = "\"" + other + R"(":{"id":")" + other +
                             R"(","content":[],"extra":{"a":{},"00000000-0000-4000-8000-00000000000c":{"b":1}}})";
  std::string many = R"({"macros":{)";
  for (int i = 0; i < 3'000; ++i) many += macro(fmt::format("{:08x}-0000-4000-8000-000000000000", i), "m") + ",";
  const std::string many_tail = nested + "," + macro(id, decoy) + "}}";
  const std::string cases[] = {
      R"({"macros":{}})",
      R"({"macros":{ }})",
      R"({"macros":{)" + macro(id, "a") + "}}",
      R"({"macros":{)" + macro(id, decoy) + "," + macro(other, "b\\\"") + "}}",
      R"({"macros":{)" + macro(id, "a") + "," + nested + "}}",
      many + many_tail,
      // The later of two members of one name is the one read.
      R"({"macros":{)" + macro(id, "a") + "," + macro(id, "b") + "}}",
      R"({"macros":{)" + macro(id, "a") + R"(},"macros":{}})",
      R"({"macros":{)" + macro(id, "a") + R"(},"macros":7})",
      R"({"macros":{)" + macro(id, "a") + R"(},"other":[1,2]})",
      R"({"macros":{)" + macro(id, "a") + R"(}} )",
      // A record that is read wrong; one read wrong and replaced; one the fast parser refuses.
      R"({"macros":{"not an id":{}}})",
      R"({"macros":{)" + macro(id, "a") + R"(,"not an id":{}}})",
      R"({"macros":{")" + id + R"(":{"id":7},)" + macro(id, "a") + "}}",
      R"({"macros":{")" + id + R"(":{"id":")" + id +
          R"(","content":[{"event_type":"Keyboard","data":[48,66,0,18446744073709551616]}]}}})",
      // Malformed, or past a bound.
      R"({"macros":{,)" + macro(id, "a") + "}}",
      R"({"macros":{)" + macro(id, "a") + ",}}",
      R"({"macros":{)" + macro(id, "a") + ",,}}",
      R"({"macros":{)" + macro(id, "a") + "]}",
      R"({"macros":{)" + macro(id, "a"),
      R"({"macros":{)" + macro(id, "a") + "}",
      R"({"macros":{)" + macro(id, "a") + "}}}",
      R"({"macros":{)" + macro(id, "a") + R"(}},"args":{"macros":{}})",
      R"({"macros":{")" + id + R"(":)" + std::string(600, '[') + std::string(600, ']') + "}}",
      R"({"profiles":{}})",
  };
  for (const std::string& args : cases) {
    for (const char* command : {"update_macros", "update_profiles"}) {
      const Reply joined = outcome(
          call(command,
               shell::Payload(shell::MessageText{std::string(R"({"cmd":")") + command + R"(","args":)" + args + "}"})));
      for (std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{4096}, args.size()}) {
        if (size == 1 && args.size() > 10'000) continue;  // a task a character: long enough at 7
        auto pieces = streamed(command, args, size);
        if (!pieces) continue;
        const Reply read = outcome(call(command, std::move(*pieces)));
        EXPECT_EQ(read, joined) << command << " in pieces of " << size << ": " << args.substr(0, 200) << "\n  "
                                << read.value.dump() << " against " << joined.value.dump();
      }
    }
  }
  // Each case that can be read as it comes was.
  EXPECT_TRUE(shell::StreamedPush::streams(cases[0], *push_reader("update_macros")));
  EXPECT_TRUE(shell::StreamedPush::streams(std::end(cases)[-1], *push_reader("update_profiles")));
  EXPECT_FALSE(shell::StreamedPush::streams(R"({ "macros":{}})", *push_reader("update_macros")));
  EXPECT_EQ(push_reader("send_key"), nullptr);
}

// A push dropped before its end (the page went away) is let go unread.
TEST_F(DispatcherTest, ADroppedPushIsLetGo) {
  auto push = std::make_shared<shell::StreamedPush>("update_macros", push_reader("update_macros"));
  push->add(R"({"macros":{"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee":{"id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"},)");
  push.reset();
  // The pushes' thread goes on with the next push.
  auto next = streamed("update_macros", R"({"macros":{}})", 4);
  ASSERT_TRUE(next);
  EXPECT_EQ(outcome(call("update_macros", std::move(*next))), Reply::success(Json("a set's number")));
}

TEST_F(DispatcherTest, AnUnparsedPushThatIsNoMessageIsRefusedAsTheBridgeWould) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"cmd":"update_macros","args":{"macros":{})", "not a bridge message"},
      {"[]", "not a bridge message"},
      {std::string(600, '[') + std::string(600, ']'), "not a bridge message: nested deeper than 512 levels"},
  };
  for (const auto& [text, why] : cases)
    EXPECT_EQ(call("update_macros", shell::Payload(shell::MessageText{text})), failure(why)) << text;
}

// Pushes are applied in the order they came, whichever is read first, and main-thread calls
// made after a push see it.
TEST_F(DispatcherTest, PushesAndTheCallsAfterThemKeepTheirOrder) {
  auto& backend = harness_.backend();
  std::string many = "{";
  for (int i = 0; i < 20'000; ++i)
    many += fmt::format(R"("{:08x}-0000-4000-8000-000000000000":{{"id":"{:08x}-0000-4000-8000-000000000000",)"
                        R"("content":[{{"event_type":"Keyboard","data":[48,66,0]}}]}},)",
                        i, i);
  many.back() = '}';
  const std::string one = "0000abcd-0000-4000-8000-000000000000";
  const std::string profile = "0000beef-0000-4000-8000-000000000000";
  auto slow =
      backend.invoke("update_macros", shell::Payload(shell::MessageText{R"({"args":{"macros":)" + many + "}}"}));
  auto quick = backend.invoke("update_macros",
                              Json::parse(R"({"macros":{")" + one + R"(":{"id":")" + one + R"(","content":[]}}})"));
  auto profiles =
      backend.invoke("update_profiles", Json::parse(R"({"profiles":{")" + profile + R"(":{"id":")" + profile +
                                                    R"(","name":"P","file_path":null,"mappings":[]}}})"));
  auto chosen = backend.invoke("set_default_profile", Json{{"profileId", profile}});
  for (auto* answer : {&slow, &quick, &profiles, &chosen}) {
    ASSERT_EQ(answer->wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(answer->get().ok);
  }
  auto* state = harness_.app().try_state<state::AppState>();
  ASSERT_NE(state, nullptr);
  const auto macros = *read_or_recover(state->macros, state::kMacrosLock);
  ASSERT_EQ(macros->size(), 1u);
  EXPECT_EQ(macros->begin()->first.to_string(), one);
  const auto fallback = *read_or_recover(state->default_profile, state::kDefaultProfileLock);
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->id.to_string(), profile);
}

TEST_F(DispatcherTest, BadUuidTextIsRefusedWithTheReadersDescription) {
  Reply r = call("set_default_profile", Json{{"profileId", "default"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value.get<std::string>().rfind(
                "invalid args `profileId` for command `set_default_profile`: UUID parsing failed: ", 0),
            0u)
      << r.value;
}

TEST_F(DispatcherTest, ApiTypeDefinitionsReplyTheKeptTextAsAString) {
  Reply r = call("get_api_type_definitions", Json::object());
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, Json(scripting::api_type_definitions()));
}

TEST_F(DispatcherTest, CommandsWithoutArgumentsTolerateBytesPayloads) {
  EXPECT_EQ(call("get_running_script_count", shell::Bytes{9}), Reply::success(Json(0)));
  // Read from the store, not refused for its payload.
  EXPECT_TRUE(call("get_auth_token", shell::Bytes{9}).ok);
}

TEST_F(DispatcherTest, EveryCallIsAnsweredOnceFromItsOwnTask) {
  std::vector<std::future<Reply>> answers;
  for (int i = 0; i < 20; ++i)
    answers.push_back(harness_.backend().invoke(
        "run_script", Json{{"scriptId", "4a0b7c1e-9d2f-4e55-8a1b-0c3d5e7f9a2b"}, {"scriptBody", "1"}}));
  for (auto& a : answers) {
    ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(a.get(), Reply::success(nullptr));  // one start, the rest ignored as duplicates
  }
}

}  // namespace
}  // namespace vornic::commands
