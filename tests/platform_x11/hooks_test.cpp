// The X11 backend's hook chain as the procedures see it: a procedure installed to run where
// the input is read gets the user's keys on the thread that reads them, whatever its own
// thread is doing, and none once it is unhooked.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/input.h"
#include "platform/threads.h"
#include "platform/x11/install.h"
#include "x_session.h"

namespace vornic {
namespace {

namespace pf = platform;
using namespace std::chrono_literals;

constexpr std::uint32_t kVkF9 = 0x78, kVkB = 0x42, kVkC = 0x43;

struct Seen {
  std::uint32_t vk;
  pf::WParam message;
  pthread_t thread;
};

// What a procedure saw, for the test thread to wait on.
class Log {
 public:
  void add(Seen s) {
    std::lock_guard lk(mu_);
    seen_.push_back(s);
    cv_.notify_all();
  }
  bool wait_for(std::uint32_t vk, pf::WParam message) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 20s, [&] { return find(vk, message) != nullptr; });
  }
  std::vector<Seen> all() {
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  const Seen* find(std::uint32_t vk, pf::WParam message) const {
    for (const Seen& s : seen_)
      if (s.vk == vk && s.message == message) return &s;
    return nullptr;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
};

TEST(X11HooksTest, AHookRunWhereTheInputIsReadTakesKeysWhileItsThreadIsBusy) {
  REQUIRE_X_SESSION();
  const auto started = pf::x11::install(x11test::session().display, {});
  ASSERT_TRUE(started.running) << started.why;

  Log busy_log;
  std::mutex mu;
  std::condition_variable cv;
  bool installed = false, unhook_now = false, unhooked = false;
  pthread_t owner{};
  // Outside the owner's stack: a key under way when the owner unhooks and ends may still be
  // in the procedure, on the capture thread.
  std::atomic<pf::HookHandle> handle{0};
  // The owner installs its hook and then waits on a condition of its own, never for
  // messages: a procedure that only ran on it would never run.
  auto thread = pf::threads().spawn({"busy owner", 0}, [&] {
    handle = pf::input().set_keyboard_hook(
        [&](int code, pf::WParam message, const pf::KeyboardHookData& data) {
          busy_log.add({data.vk_code, message, pthread_self()});
          return pf::input().call_next_hook(handle.load(), code, message, data);
        },
        pf::HookRuns::kWhereInputIsRead);
    std::unique_lock lk(mu);
    owner = pthread_self();
    installed = handle != 0;
    cv.notify_all();
    cv.wait(lk, [&] { return unhook_now; });
    unhooked = pf::input().unhook(handle);
    cv.notify_all();
  });
  ASSERT_TRUE(thread.ok());
  // However the test leaves, the owner unhooks and ends.
  const auto let_go = [&] {
    {
      std::lock_guard lk(mu);
      unhook_now = true;
      cv.notify_all();
    }
    if (thread->joinable()) thread->join();
  };
  struct LetGo {
    const decltype(let_go)& f;
    ~LetGo() { f(); }
  } let_go_at_end{let_go};
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return installed; }));
  }

  x11test::User user;
  user.tap("F9");
  user.tap("b");
  EXPECT_TRUE(busy_log.wait_for(kVkF9, pf::WM_KEYDOWN));
  EXPECT_TRUE(busy_log.wait_for(kVkB, pf::WM_KEYUP)) << "the keys after the first are not held behind the owner";
  for (const Seen& s : busy_log.all()) EXPECT_FALSE(pthread_equal(s.thread, owner)) << "ran on its busy owner";

  let_go();
  ASSERT_TRUE(unhooked);
  // A key after the unhook, told by a hook of this thread's that stays: once it has the key,
  // so would the unhooked one have.
  Log after_log;
  pf::HookHandle after = 0;
  after = pf::input().set_keyboard_hook(
      [&](int code, pf::WParam message, const pf::KeyboardHookData& data) {
        const pf::LResult verdict = pf::input().call_next_hook(after, code, message, data);
        after_log.add({data.vk_code, message, pthread_self()});
        return verdict;
      },
      pf::HookRuns::kWhereInputIsRead);
  ASSERT_NE(after, 0u);
  const std::size_t before = busy_log.all().size();
  user.tap("c");
  EXPECT_TRUE(after_log.wait_for(kVkC, pf::WM_KEYUP));
  EXPECT_EQ(busy_log.all().size(), before) << "the unhooked procedure still ran";
  EXPECT_TRUE(pf::input().unhook(after));
}

}  // namespace
}  // namespace vornic
