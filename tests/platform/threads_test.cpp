#include "platform/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>

#include "platform/error.h"
#include "platform/test_loop_thread.h"

namespace vornic::platform {
namespace {

using testing::LoopThread;
using testing::SimTest;

class ThreadsTest : public SimTest {};

TEST_F(ThreadsTest, SpawnedThreadHasItsNameIdAndQueueAtOnce) {
  std::promise<std::pair<ThreadId, std::string>> seen;
  std::promise<void> go;
  auto t = threads().spawn({"input-hooks", 0}, [&] {
    go.get_future().wait();
    seen.set_value({threads().current_thread_id(), threads().current_thread_name()});
    Message m;
    while (threads().get_message(m) > 0) {
    }
  });
  ASSERT_TRUE(t.ok());
  const ThreadId id = t->id();
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, threads().current_thread_id());
  // The queue exists before the thread body has run a single line.
  EXPECT_TRUE(threads().post_thread_message(id, WM_USER, 1, 2));
  go.set_value();
  auto [tid, name] = seen.get_future().get();
  EXPECT_EQ(tid, id);
  EXPECT_EQ(name, "input-hooks");
  EXPECT_TRUE(threads().post_thread_message(id, WM_QUIT, 0, 0));
  t->join();
}

TEST_F(ThreadsTest, GetMessageGivesPositiveForMessagesAndZeroForQuit) {
  std::promise<std::vector<std::pair<int, Message>>> got;
  auto t = threads().spawn({"loop", 0}, [&] {
    std::vector<std::pair<int, Message>> v;
    Message m;
    for (;;) {
      const int r = threads().get_message(m);
      v.push_back({r, m});
      if (r <= 0) break;
    }
    got.set_value(v);
  });
  ASSERT_TRUE(t.ok());
  threads().post_thread_message(t->id(), WM_USER + 5, 7, -9);
  threads().post_thread_message(t->id(), WM_QUIT, 0, 0);
  threads().post_thread_message(t->id(), WM_USER, 0, 0);  // behind the quit: never read
  auto v = got.get_future().get();
  t->join();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_GT(v[0].first, 0);
  EXPECT_EQ(v[0].second.message, WM_USER + 5);
  EXPECT_EQ(v[0].second.wparam, 7u);
  EXPECT_EQ(v[0].second.lparam, -9);
  EXPECT_EQ(v[1].first, 0);
  EXPECT_EQ(v[1].second.message, WM_QUIT);
}

TEST_F(ThreadsTest, QuitEndsTheLoopAndTheThreadThenPostsFail) {
  LoopThread loop(nullptr);
  const ThreadId id = loop.id();
  EXPECT_TRUE(sim().threads().is_alive(id));
  loop.quit();
  EXPECT_EQ(loop.last_result(), 0);
  EXPECT_TRUE(sim().threads().wait_for_exit(id));
  set_last_error(0);
  EXPECT_FALSE(threads().post_thread_message(id, WM_QUIT, 0, 0));
  EXPECT_EQ(last_error(), error_code::kInvalidThreadId);
}

TEST_F(ThreadsTest, PostToAThreadThatNeverExistedFails) {
  set_last_error(0);
  EXPECT_FALSE(threads().post_thread_message(0, WM_QUIT, 0, 0));
  EXPECT_EQ(last_error(), error_code::kInvalidThreadId);
  EXPECT_FALSE(threads().post_thread_message(0xFFFFFFF0u, WM_QUIT, 0, 0));
}

TEST_F(ThreadsTest, SpawnFailureIsReportedWithTheSystemText) {
  sim().threads().fail_spawn(1);
  bool ran = false;
  auto t = threads().spawn({"input-hooks", 0}, [&] { ran = true; });
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), "thread could not be created");
  EXPECT_FALSE(ran);
  // Only the armed number of spawns fail.
  auto again = threads().spawn({"input-hooks", 0}, [] {});
  ASSERT_TRUE(again.ok());
  again->join();
}

TEST_F(ThreadsTest, InjectedGetMessageErrorReturnsMinusOne) {
  std::promise<void> armed;
  std::promise<std::vector<int>> results;
  auto t = threads().spawn({"loop", 0}, [&] {
    armed.get_future().wait();
    std::vector<int> r;
    Message m;
    r.push_back(threads().get_message(m));
    r.push_back(threads().get_message(m));
    results.set_value(r);
  });
  ASSERT_TRUE(t.ok());
  sim().threads().fail_get_message(t->id(), 1);
  threads().post_thread_message(t->id(), WM_QUIT, 0, 0);
  armed.set_value();
  EXPECT_EQ(results.get_future().get(), (std::vector<int>{-1, 0}));
  t->join();
}

TEST_F(ThreadsTest, PeekTakesOrLeavesTheMessageAndNeverWaits) {
  Message m;
  EXPECT_FALSE(threads().peek_message(m, true));
  const ThreadId me = threads().current_thread_id();
  ASSERT_TRUE(threads().post_thread_message(me, WM_USER, 1, 0));
  ASSERT_TRUE(threads().peek_message(m, false));
  EXPECT_EQ(m.message, WM_USER);
  ASSERT_TRUE(threads().peek_message(m, true));
  EXPECT_EQ(m.message, WM_USER);
  EXPECT_FALSE(threads().peek_message(m, true));
}

TEST_F(ThreadsTest, RequestedStackSizeIsGiven) {
  constexpr std::size_t kEightMiB = 8u << 20;
  std::promise<std::size_t> size;
  auto t = threads().spawn({"context", kEightMiB}, [&] {
    pthread_attr_t attr;
    std::size_t s = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &s);
    pthread_attr_destroy(&attr);
    size.set_value(s);
  });
  ASSERT_TRUE(t.ok());
  EXPECT_GE(size.get_future().get(), kEightMiB);
  t->join();
}

}  // namespace
}  // namespace vornic::platform
