// The two macro pushes as the interface sends them: the whole set, answered with its number,
// and the records changed since a numbered push.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/macros.h"
#include "context/context.h"
#include "lib.h"
#include "shell/headless/harness.h"
#include "state.h"

namespace vornic::commands {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The ids differ only in the last digit, and names() reports on them in this order.
constexpr const char* kOne = "0c9d8e7f-6a5b-4c3d-9e2f-1a0b9c8d7e01";
constexpr const char* kTwo = "0c9d8e7f-6a5b-4c3d-9e2f-1a0b9c8d7e02";

// One record in the JSON form a push carries. The content is parsed from text because nested brace
// lists of pairs could be read as arrays or as objects.
Json macro(const char* id, const char* name) {
  return {{"id", id},
          {"name", name},
          {"description", nullptr},
          {"content",
           Json::parse(R"([{"event_type":"Keyboard","data":{"scan_code":48,"virtual_key":66,"flags":0},"delay":0}])")}};
}

class MacroPushesTest : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor does not
  // allow that.
  MacroPushesTest() : harness_(make_builder(), context::generate_context()) {
    harness_.start();
    EXPECT_TRUE(harness_.backend().sync());
  }
  // A refusal comes back like a success, so callers check ok before they read the value.
  shell::Reply call(const std::string& command, Json args) {
    auto answer = harness_.backend().invoke(command, std::move(args));
    EXPECT_EQ(answer.wait_for(60s), std::future_status::ready) << command;
    return answer.get();
  }
  // Shows the held set as text, "-" for an id that is absent and "?" for a record without a name:
  // with only kOne held it gives "one,-". Other ids would not show.
  std::string names() {
    auto set = *read_or_recover(harness_.app().state<state::AppState>().macros, state::kMacrosLock);
    std::string out;
    for (const char* id : {kOne, kTwo}) {
      auto it = set->find(*records::Uuid::parse(id));
      out += (out.empty() ? "" : ",") + (it == set->end() ? std::string("-") : it->second.name.value_or("?"));
    }
    return out;
  }
  shell::headless::Harness harness_;
};

TEST_F(MacroPushesTest, EachPushIsAnsweredWithItsNumberAndAChangeFollowsOne) {
  auto whole = call("update_macros", {{"macros", {{kOne, macro(kOne, "one")}}}});
  ASSERT_TRUE(whole.ok) << whole.value.dump();
  ASSERT_TRUE(whole.value.is_number_unsigned()) << whole.value.dump();
  const auto set = whole.value.get<std::uint64_t>();
  // A brace list of pairs becomes an object keyed by id, while the single id under "removed"
  // becomes an array of one.
  auto changed = call("patch_macros", {{"base", set}, {"macros", {{kTwo, macro(kTwo, "two")}}}, {"removed", {kOne}}});
  ASSERT_TRUE(changed.ok) << changed.value.dump();
  EXPECT_EQ(changed.value, set + 1);
  // One change both removed the first record and added the second.
  EXPECT_EQ(names(), "-,two");
}

TEST_F(MacroPushesTest, ARefusedChangeSaysWhyAndLeavesTheSet) {
  auto whole = call("update_macros", {{"macros", {{kOne, macro(kOne, "one")}}}});
  ASSERT_TRUE(whole.ok);
  const auto set = whole.value.get<std::uint64_t>();
  // A valid record shared by the cases, so each fails only for the part it names. If a refused
  // change were applied in part, "two" would show up in names().
  const Json two = {{kTwo, macro(kTwo, "two")}};
  Json bad = Json::object();
  // The content is a number where a list of events belongs, so the record itself is what gets
  // refused.
  bad[kTwo] = {{"id", kTwo}, {"content", 5}};
  struct Case {
    const char* what;
    Json args;
    std::string starts;
  } cases[] = {
      {"another set", {{"base", set + 7}, {"macros", two}, {"removed", Json::array()}}, std::string(kStaleMacroSet)},
      {"no base", {{"macros", two}, {"removed", Json::array()}}, "invalid args `base` for command `patch_macros`"},
      {"an id that is none",
       {{"base", set}, {"macros", two}, {"removed", {"nope"}}},
       "invalid args `removed` for command `patch_macros`: nope: "},
      {"a record refused",
       {{"base", set}, {"macros", bad}, {"removed", Json::array()}},
       "invalid args `macros` for command `patch_macros`"},
  };
  // Every case is refused, so the set stays at the same number and the cases do not depend on
  // their order.
  for (const auto& c : cases) {
    auto r = call("patch_macros", c.args);
    EXPECT_FALSE(r.ok) << c.what;
    // A bare text: the interface tells the first case by its start.
    ASSERT_TRUE(r.value.is_string()) << c.what << ": " << r.value.dump();
    EXPECT_TRUE(r.value.get<std::string>().starts_with(c.starts)) << c.what << ": " << r.value.dump();
    EXPECT_EQ(names(), "one,-") << c.what;
  }
  // The set and its number are as they were: the change that follows it lands.
  EXPECT_TRUE(call("patch_macros", {{"base", set}, {"macros", two}, {"removed", Json::array()}}).ok);
  // The final change removes nothing, so both records are held.
  EXPECT_EQ(names(), "one,two");
}

}  // namespace
}  // namespace vornic::commands
