// The input threads' request for real-time priority, against a stand-in of RealtimeKit on a
// private bus: what is asked for under the service's limits, the nice level when real-time is
// refused, and what is said when no service answers.
#include "platform/linux/realtime_kit.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform_linux/stand_in_bus.h"
#include "platform_linux/stand_in_realtime_kit.h"

namespace vornic::platform::linux {
namespace {

using Kind = RealtimeKitAnswer::Kind;
using testing::RealtimeKitCall;
using testing::RealtimeKitRules;

pid_t this_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

TEST(RealtimeKit, AsksWithinTheServicesLimitsAndFallsBackToANiceLevel) {
  struct Case {
    const char* name;
    RealtimeKitRules rules;
    std::uint32_t want;
    Kind kind;
    int level;
    std::vector<std::string> methods;
  };
  const Case cases[] = {
      {"granted as asked", {}, 10, Kind::kRealtime, 10, {"MakeThreadRealtime"}},
      {"priority capped by the service", {.max_priority = 5}, 10, Kind::kRealtime, 5, {"MakeThreadRealtime"}},
      {"a short run time allowed", {.rttime_usec_max = 50000}, 10, Kind::kRealtime, 10, {"MakeThreadRealtime"}},
      {"real-time refused: a nice level",
       {.refuse_realtime = true},
       10,
       Kind::kHighPriority,
       -11,
       {"MakeThreadRealtime", "MakeThreadHighPriority"}},
      {"nice level capped by the service",
       {.min_nice = -5, .refuse_realtime = true},
       10,
       Kind::kHighPriority,
       -5,
       {"MakeThreadRealtime", "MakeThreadHighPriority"}},
      {"no real-time priority to give", {.max_priority = 0}, 10, Kind::kHighPriority, -11, {"MakeThreadHighPriority"}},
      {"both refused",
       {.refuse_realtime = true, .refuse_high_priority = true},
       10,
       Kind::kRefused,
       0,
       {"MakeThreadRealtime", "MakeThreadHighPriority"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PrivateBus bus;
    testing::StandInRealtimeKit kit(bus.address(), c.rules);
    const pid_t thread = this_thread();
    const RealtimeKitAnswer answer = ask_realtime_kit(thread, {.address = bus.address(), .priority = c.want});
    EXPECT_EQ(answer.kind, c.kind) << answer.why;
    EXPECT_EQ(answer.level, c.level);
    std::vector<std::string> methods;
    for (const RealtimeKitCall& call : kit.calls()) {
      methods.push_back(call.method);
      EXPECT_EQ(call.thread, std::uint64_t(thread));
    }
    EXPECT_EQ(methods, c.methods);
    if (c.kind == Kind::kRefused) {
      EXPECT_NE(answer.why.find("MakeThreadRealtime refused"), std::string::npos) << answer.why;
      EXPECT_NE(answer.why.find("MakeThreadHighPriority refused"), std::string::npos) << answer.why;
    }
    // The limit the service asks for, with room below it for the warning before the kill.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &limit), 0);
    if (c.rules.max_priority > 0) {
      EXPECT_LE(limit.rlim_max, rlim_t(c.rules.rttime_usec_max));
      EXPECT_LE(limit.rlim_cur, limit.rlim_max / 2);
    }
  }
}

TEST(RealtimeKit, SaysWhyWhenNoServiceAnswers) {
  testing::PrivateBus bus;  // nobody owns the name on it
  const auto started = std::chrono::steady_clock::now();
  const RealtimeKitAnswer answer = ask_realtime_kit(this_thread(), {.address = bus.address()});
  EXPECT_EQ(answer.kind, Kind::kRefused);
  EXPECT_NE(answer.why.find("RealtimeKit does not answer"), std::string::npos) << answer.why;
  // The bus says at once that the name has no owner: no time-out is waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));

  const RealtimeKitAnswer nowhere = ask_realtime_kit(this_thread(), {.address = "unix:path=/nonexistent/qv-bus"});
  EXPECT_EQ(nowhere.kind, Kind::kRefused);
  EXPECT_NE(nowhere.why.find("does not answer"), std::string::npos) << nowhere.why;
}

// The request the input threads make asks for the thread that calls it, without waiting.
TEST(RealtimeKit, TheRequestAsksForTheCallingThreadAndSaysWhatWasGranted) {
  testing::PrivateBus bus;
  testing::StandInRealtimeKit kit(bus.address(), {});
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> info, debug;
  const auto request = realtime_kit_request(
      [&](const std::string& text) {
        std::lock_guard lk(mu);
        debug.push_back(text);
        cv.notify_all();
      },
      [&](const std::string& text) {
        std::lock_guard lk(mu);
        info.push_back(text);
        cv.notify_all();
      },
      {.address = bus.address(), .direct = false});
  request.raise("x11-input");
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return !info.empty() || !debug.empty(); }));
  EXPECT_EQ(info, std::vector<std::string>{"x11-input runs real-time (priority 10) through RealtimeKit"});
  EXPECT_TRUE(debug.empty());
  EXPECT_EQ(kit.calls(), (std::vector<RealtimeKitCall>{{"MakeThreadRealtime", std::uint64_t(this_thread()), 10}}));
}

// Where the system lets this process set real-time priority itself (a privileged user, or an
// RLIMIT_RTPRIO from the login), the thread gets it without the service; elsewhere the
// service is asked. Either way the thread ends up asked for once, and nothing else is.
TEST(RealtimeKit, SetsThePriorityDirectlyWhereTheSystemAllowsElseAsksTheService) {
  testing::PrivateBus bus;
  testing::StandInRealtimeKit kit(bus.address(), {});
  RealtimeKitAnswer answer;
  int policy = -1;
  pid_t thread = 0;
  std::thread([&] {
    thread = this_thread();
    answer = make_thread_realtime(thread, {.address = bus.address()});
    policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  }).join();
  ASSERT_EQ(answer.kind, Kind::kRealtime) << answer.why;
  EXPECT_EQ(answer.level, 10);
  if (answer.direct) {
    EXPECT_EQ(policy, SCHED_RR);
    EXPECT_TRUE(kit.calls().empty());
  } else {
    EXPECT_EQ(kit.calls(), (std::vector<RealtimeKitCall>{{"MakeThreadRealtime", std::uint64_t(thread), 10}}));
  }
}

// A pool worker holds the priority only while it runs an input dispatcher: lowering puts it
// back as it was (policy and nice level), on the thread that raised, whichever way the raise
// was granted.
TEST(RealtimeKit, LoweringPutsTheThreadBackAsItWas) {
  struct Case {
    const char* name;
    bool direct;
    int nice_before;
  };
  const Case cases[] = {{"set directly where allowed", true, 0},
                        {"a nice level of its own kept", true, 3},
                        {"through RealtimeKit", false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PrivateBus bus;
    testing::StandInRealtimeKit kit(bus.address(), {});
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> said;
    const auto note = [&](const std::string& text) {
      std::lock_guard lk(mu);
      said.push_back(text);
      cv.notify_all();
    };
    const auto request = realtime_kit_request(note, note, {.address = bus.address(), .direct = c.direct});
    int policy_during = -1, policy_after = -1, nice_after = -100;
    std::thread([&] {
      ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(this_thread()), c.nice_before), 0);
      request.raise("keyboard dispatcher");
      {
        std::unique_lock lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return !said.empty(); }));
      }
      policy_during = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
      request.lower();
      policy_after = sched_getscheduler(0);
      errno = 0;
      nice_after = getpriority(PRIO_PROCESS, static_cast<id_t>(this_thread()));
    }).join();
    ASSERT_EQ(said.size(), 1u);
    const bool granted_here = said[0].find("as the system allows this process") != std::string::npos;
    if (granted_here) {
      EXPECT_EQ(policy_during, SCHED_RR);
    }
    EXPECT_TRUE(granted_here || said[0].find("through RealtimeKit") != std::string::npos) << said[0];
    EXPECT_EQ(policy_after, SCHED_OTHER);
    EXPECT_EQ(nice_after, c.nice_before);
  }
}

}  // namespace
}  // namespace vornic::platform::linux
