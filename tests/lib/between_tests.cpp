// What no test of this suite may leave to the next: a window tracker still running (its
// hook would be seen by the next test), and values in the simulated registry (read by the
// next setup as the user's settings).
#include <gtest/gtest.h>

#include "lib/window_tracker_ready.h"
#include "platform/sim/registry.h"

namespace vornic::testing {
namespace {

class BetweenTests : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { platform::sim::registry().reset(); }
  // After the fixture is gone.
  void OnTestEnd(const ::testing::TestInfo& test) override {
    if (!end_window_trackers()) ADD_FAILURE() << test.name() << " left a window tracker that does not end";
    platform::sim::registry().reset();
  }
};

const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new BetweenTests);
  return true;
}();

}  // namespace
}  // namespace vornic::testing
