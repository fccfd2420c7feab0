#include "runtime/cancellation_token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace vornic::runtime {
namespace {

using namespace std::chrono_literals;

// An action given to on_cancel runs once, after the cancel, on a worker rather than the
// canceller's thread: the canceller may hold locks the action needs (a stop under the
// running scripts' table).
TEST(CancellationTokenTest, OnCancelRunsOnceAfterTheCancelOnAWorker) {
  struct Case {
    const char* name;
    bool cancelled_first;  // registered on a token already cancelled
  };
  for (const Case c : {Case{"registered, then cancelled", false}, Case{"registered when cancelled", true}}) {
    CancellationToken token;
    std::promise<std::thread::id> ran;
    auto ran_on = ran.get_future();
    std::atomic<int> runs{0};
    {
      if (c.cancelled_first) token.cancel();
      token.on_cancel([&] {
        if (++runs == 1) ran.set_value(std::this_thread::get_id());
      });
      if (!c.cancelled_first) {
        EXPECT_EQ(runs.load(), 0) << c.name;
        token.cancel();
      }
      token.cancel();  // a second cancel runs nothing again
    }
    ASSERT_EQ(ran_on.wait_for(60s), std::future_status::ready) << c.name;
    EXPECT_NE(ran_on.get(), std::this_thread::get_id()) << c.name;
    EXPECT_EQ(runs.load(), 1) << c.name;
  }
}

}  // namespace
}  // namespace vornic::runtime
