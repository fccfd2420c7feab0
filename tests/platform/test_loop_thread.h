// A platform thread for tests: runs a setup step (installing hooks, say) and then its
// message loop until WM_QUIT, as the system's own hook and tracker threads do.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "platform/sim/desktop.h"
#include "platform/threads.h"

namespace vornic::platform::testing {

class LoopThread {
 public:
  explicit LoopThread(std::function<void()> setup, std::string name = "test-loop", bool wait_for_loop = true) {
    auto started = threads().spawn({std::move(name), 0}, [this, setup = std::move(setup)] {
      if (setup) setup();
      Message m;
      int r;
      while ((r = threads().get_message(m)) > 0) ++messages_;
      last_result_ = r;
    });
    EXPECT_TRUE(started.ok());
    if (!started.ok()) return;
    id_ = started->id();
    thread_ = std::move(*started);
    if (wait_for_loop) {
      EXPECT_TRUE(sim::threads().wait_for_message_wait(id_));
    }
  }
  ~LoopThread() { quit(); }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  ThreadId id() const { return id_; }
  void quit() {
    if (!thread_.joinable()) return;
    threads().post_thread_message(id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  int messages() const { return messages_; }
  int last_result() const { return last_result_; }

 private:
  ThreadId id_ = 0;
  Thread thread_;
  std::atomic<int> messages_{0};
  std::atomic<int> last_result_{1};
};

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
  void TearDown() override { sim::reset(); }
  static sim::Desktop& sim() { return sim::desktop(); }
};

}  // namespace vornic::platform::testing
