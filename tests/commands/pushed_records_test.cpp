// The shared table of records the cloud service refuses (tests/data/poison_records.json, also
// read by the service's tests): the core must refuse each of them in a push too, and take each
// accepted one, so that what the service keeps is always what the core can read.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "context/context.h"
#include "lib.h"
#include "runtime/clock.h"
#include "shell/headless/harness.h"
#include "shell/outside_json.h"
#include "shell/parsed_args.h"

namespace vornic::commands {
namespace {

using namespace std::chrono_literals;

constexpr const char* kId = "0c9d8e7f-6a5b-4c3d-9e2f-1a0b9c8d7e6f";

nlohmann::json table() {
  std::ifstream in(std::string(QV_TESTS_DIR) + "/data/poison_records.json");
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

class PushedRecordsTest : public ::testing::Test {
 protected:
  PushedRecordsTest() : harness_(make_builder(), context::generate_context()) {
    harness_.start();
    EXPECT_TRUE(harness_.backend().sync());
  }

  // Pushes one record as the interface would (under its id, with the id the service gave it),
  // read as the bridge reads a push: by the fast parser, or the plain one when that refuses.
  // False when the text or the record is refused.
  bool push(const std::string& kind, const std::string& record) {
    const std::string with_id =
        std::string(R"({"id":")") + kId + "\"" + (record == "{}" ? "}" : "," + record.substr(1));
    const std::string command = kind == "macros" ? "update_macros" : "update_profiles";
    const std::string message =
        R"({"key":"k","cmd":")" + command + R"(","args":{")" + kind + R"(":{")" + kId + R"(":)" + with_id + "}}}";
    shell::Payload payload;
    if (auto parsed = shell::ParsedArgs::parse(message, shell::kMaxJsonDepth)) {
      payload = shell::Payload(std::move(parsed));
    } else {
      auto plain = shell::parse_outside_json(message, message.size());
      if (!plain) return false;
      payload = shell::Payload(std::move((*plain)["args"]));
    }
    auto answer = harness_.backend().invoke(command, std::move(payload));
    if (answer.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << command << " was not answered";
      return false;
    }
    return answer.get().ok;
  }

  shell::headless::Harness harness_;
};

TEST_F(PushedRecordsTest, EveryRecordTheServiceRefusesTheCoreRefusesToo) {
  const auto cases = table()["poison"];
  ASSERT_GT(cases.size(), 0u);
  for (const auto& c : cases)
    EXPECT_FALSE(push(c["kind"], c["record"]))
        << c["what"].get<std::string>() << ": " << c["record"].get<std::string>();
}

TEST_F(PushedRecordsTest, EveryRecordTheServiceTakesTheCoreTakes) {
  const auto cases = table()["accepted"];
  ASSERT_GT(cases.size(), 0u);
  for (const auto& c : cases)
    EXPECT_TRUE(push(c["kind"], c["record"])) << c["what"].get<std::string>() << ": " << c["record"].get<std::string>();
}

// A large push's parser buffers stay for a next push of its size, and go once no message came
// for two seconds.
TEST(PushedRecordsSpares, ALargePushsBuffersGoAWhileAfterIt) {
  auto clock = std::make_shared<runtime::VirtualClock>();
  runtime::ScopedClock scoped(clock);
  shell::headless::Harness harness(make_builder(), context::generate_context());
  harness.start();
  ASSERT_TRUE(harness.backend().sync());
  // Some MiB of macros: their parsers hold more than the lasting 64 MiB.
  std::string set;
  for (int i = 0; i < 12000; ++i) {
    const std::string id = fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i);
    set += fmt::format(R"({}"{}":{{"id":"{}","name":"{}","description":null,"content":[]}})", i ? "," : "", id, id,
                       std::string(500, 'n'));
  }
  const std::string message = R"({"key":"k","cmd":"update_macros","args":{"macros":{)" + set + "}}}";
  auto parsed = shell::ParsedArgs::parse(message, shell::kMaxJsonDepth);
  ASSERT_TRUE(parsed);
  auto answer = harness.backend().invoke("update_macros", shell::Payload(std::move(parsed)));
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  ASSERT_TRUE(answer.get().ok);
  constexpr std::size_t kBound = std::size_t{64} << 20;
  EXPECT_GT(shell::ParsedArgs::spare_bytes(), kBound);
  // The release is a timer of the push's; once due it hands the work to a task.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(1s);
  EXPECT_GT(shell::ParsedArgs::spare_bytes(), kBound);
  clock->advance(1s);
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (shell::ParsedArgs::spare_bytes() > kBound && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  EXPECT_LE(shell::ParsedArgs::spare_bytes(), kBound);
}

}  // namespace
}  // namespace vornic::commands
