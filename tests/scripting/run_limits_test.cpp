// Whole runs against what a script may take: a search that a stop ends, and a heap over the
// script's memory limit.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <random>
#include <vector>

#include "core/base64.h"
#include "platform/sim/desktop.h"
#include "platform/sim/screen.h"
#include "scripting/engine.h"
#include "scripting/image_fixtures.h"
#include "scripting/script_thread.h"
#include "shell/headless/harness.h"
#include "shell/log.h"
#include "support/script_id.h"

namespace vornic::scripting {
namespace {

using namespace std::chrono_literals;
using shell::Json;

std::vector<std::uint8_t> noise(std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> out(bytes);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

std::chrono::nanoseconds process_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

class RunLimitsTest : public ::testing::Test {
 protected:
  RunLimitsTest() : harness_(shell::Builder{}) {}
  ~RunLimitsTest() override {
    engine_.stop_all();
    EXPECT_TRUE(wait_for_script_threads_to_end(120s));
  }
  std::vector<Json> payloads(const char* event) {
    std::vector<Json> out;
    for (const auto& e : harness_.backend().events_named(event)) out.push_back(Json::parse(e.payload));
    return out;
  }

  shell::headless::Harness harness_;
  ScriptEngine engine_{harness_.app()};
  records::Uuid id_ = *records::Uuid::parse(kTestScriptId);
};

TEST_F(RunLimitsTest, AStopDuringAnImageSearchEndsTheThreadSoon) {
  // A large screen of noise and a template that is not on it, searched for again and again:
  // the stop finds the script inside a search nearly always.
  auto& screen = platform::sim::screen();
  screen.reset(3840, 2160);
  screen.paint(0, 0, 3840, 2160, noise(std::size_t{3840} * 2160 * 4, 1));
  api::fixtures::PngSpec spec{.width = 160, .height = 160};
  for (auto b : noise(160 * 160 * 4, 2)) spec.samples.push_back(b);
  for (std::size_t i = 3; i < spec.samples.size(); i += 4) spec.samples[i] = 255;
  const std::string b64 = core::base64_encode(api::fixtures::png(spec));
  ASSERT_TRUE(
      engine_
          .start(id_,
                 "Console.Log('searching'); for (;;) Screen.FindImageBase64('" + b64 + "', 0.99); Console.Log('after')",
                 std::nullopt, std::nullopt)
          .ok());
  ASSERT_TRUE(harness_.backend().wait_for_events("script-log", 1, 60s));
  // The work done after the stop is measured in processor time, which a busy machine does not
  // stretch the way it stretches the wall clock.
  const auto used_before = process_cpu_time();
  engine_.stop(id_);
  ASSERT_TRUE(wait_for_script_threads_to_end(60s));
  // 100 ms is the goal in a release build; this build runs the capture and the search under the
  // sanitizers without optimisation, several times slower.
  EXPECT_LT(process_cpu_time() - used_before, 2s);
  const auto lines = payloads("script-log");
  ASSERT_EQ(lines.size(), 1u) << lines.back().dump();  // "after" never ran, and the stop is no error
  EXPECT_TRUE(harness_.backend().events_named("script-error").empty());
  screen.reset();
}

TEST_F(RunLimitsTest, AScriptOverItsMemoryLimitIsStoppedAndLoggedAndTheRestGoesOn) {
  engine_.set_limits({.memory_bytes = std::size_t{64} << 20});
  struct Case {
    const char* body;
    bool stopped;
  };
  const Case cases[] = {
      {"let a = []; for (;;) a.push(new Array(100000).fill(1.5));", true},
      {"let s = []; for (;;) s.push('x'.repeat(100000) + s.length);", true},
      // Garbage that the collector takes back never adds up to the limit.
      {"for (let i = 0; i < 20000; ++i) { let b = new Array(1000).fill(i); } Console.Log('done')", false},
  };
  for (const auto& c : cases) {
    harness_.backend().clear_events();
    log::CaptureSink sink;
    ASSERT_TRUE(engine_.start(id_, c.body, std::nullopt, std::nullopt).ok()) << c.body;
    ASSERT_TRUE(harness_.backend().wait_for_events("running-scripts-changed", 2, 120s)) << c.body;
    ASSERT_TRUE(wait_for_script_threads_to_end(60s));
    const auto errors = payloads("script-error");
    if (!c.stopped) {
      EXPECT_TRUE(errors.empty()) << c.body;
      continue;
    }
    ASSERT_EQ(errors.size(), 1u) << c.body;
    const std::string message = errors[0][1];
    EXPECT_TRUE(message.starts_with("Script stopped: it used ")) << message;
    EXPECT_TRUE(message.ends_with(" MiB of memory, over its limit of 64 MiB")) << message;
    const auto lines = sink.matching("Script stopped: it used ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Error);
    const auto logged = payloads("script-log");
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back()[1]["log_type"], "Error");
    EXPECT_EQ(logged.back()[1]["message"], message);
  }
}

}  // namespace
}  // namespace vornic::scripting
