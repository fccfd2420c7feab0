// Typing text through the simulated desktop: the strokes of each kind of character, the
// pause after every character, and a stop that ends a long pause at once.
#include "scripting/api/type_text.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "hooks/input_synthesis.h"
#include "keyboard_test_support.h"
#include "platform/input.h"
#include "platform/threads.h"
#include "runtime/clock.h"

namespace vornic::scripting::api {
namespace {

namespace sim = platform::sim;
using namespace std::chrono_literals;
using testing::RemappedLayout;
using testing::sent_batches;
using Batches = std::vector<std::string>;

class TypeTextTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
  void TearDown() override {
    sim::desktop().wait_idle();
    sim::reset();
  }
  runtime::CancellationToken stop_;
};

TEST_F(TypeTextTest, StrokesOfEachKindOfCharacter) {
  // '€' as AltGr+E (Ctrl+Alt), '¤' as Alt+4 and '^' as Ctrl+Shift+6, as some layouts have them.
  RemappedLayout layout({{u'\u20AC', 0x0645}, {u'\u00A4', 0x0434}, {u'^', 0x0336}});
  struct Case {
    const char* text;
    Batches batches;  // one entry per send_input call
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"41v:1E", "41^:1E"}},
      {"A", {"A0v:2A", "41v:1E", "41^:1E", "A0^:2A"}},
      {"1!", {"31v:02", "31^:02", "A0v:2A", "31v:02", "31^:02", "A0^:2A"}},
      {"\u20AC", {"A2v:1D", "A5ve:38", "45v:12", "45^:12", "A5^e:38", "A2^:1D"}},
      {"\u00A4", {"A5ve:38", "34v:05", "34^:05", "A5^e:38"}},
      // Control characters take the same lookup: line feed is Ctrl+Enter here.
      {"\n", {"A2v:1D", "0Dv:1C", "0D^:1C", "A2^:1D"}},
      {"^", {"A0v:2A", "A2v:1D", "36v:07", "36^:07", "A2^:1D", "A0^:2A"}},
      // No key on the layout: one call of two Unicode records per UTF-16 unit.
      {"\u00E9", {"U+00E9v U+00E9^"}},
      {"\U0001F600", {"U+D83Dv U+D83D^", "U+DE00v U+DE00^"}},
      // A broken sequence is typed as the replacement character.
      {"\xFF", {"U+FFFDv U+FFFD^"}},
  };
  for (const auto& c : cases) {
    sim::input().clear_logs();
    EXPECT_TRUE(type_text(c.text, 0ns, stop_));
    EXPECT_EQ(sent_batches(), c.batches) << c.text;
  }
}

// A key typed twice in a row ("1!") while the desktop has not yet taken the first stroke's
// release: the key looks held, but by this text, so the second stroke is keys, not Unicode.
// `stall` is a hook of another thread that holds the release of the 1 until let go.
TEST_F(TypeTextTest, AKeyTypedAgainBeforeTheDesktopTookItsReleaseIsTypedAsKeys) {
  constexpr std::uint16_t VK_1 = 0x31;
  struct Stall {
    std::mutex mu;
    std::condition_variable cv;
    bool holding = false, let_go = false;
  } stall;
  platform::HookHandle stall_hook = 0;
  auto stall_thread = platform::threads().spawn({"stall", 0}, [&] {
    stall_hook = platform::input().set_keyboard_hook(
        [&](int code, platform::WParam message, const platform::KeyboardHookData& data) {
          if (data.vk_code == VK_1 && message == platform::WM_KEYUP) {
            std::unique_lock lk(stall.mu);
            if (!stall.holding) {
              stall.holding = true;
              stall.cv.notify_all();
              stall.cv.wait(lk, [&] { return stall.let_go; });
            }
          }
          return platform::input().call_next_hook(stall_hook, code, message, data);
        });
    platform::Message m;
    while (platform::threads().get_message(m) > 0) {
    }
    (void)platform::input().unhook(stall_hook);
  });
  ASSERT_TRUE(stall_thread.ok());
  const platform::ThreadId stall_id = stall_thread->id();
  stall_thread->detach();
  ASSERT_TRUE(sim::desktop().wait_until([&] { return sim::threads().in_message_wait(stall_id); }));
  sim::input().set_hook_timeout(std::chrono::minutes(1));

  auto clock = std::make_shared<runtime::VirtualClock>();
  runtime::ScopedClock scoped(clock);
  auto typed = std::async(std::launch::async, [&] { return type_text("1!", 1ms, stop_); });
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  {
    std::unique_lock lk(stall.mu);
    ASSERT_TRUE(stall.cv.wait_for(lk, std::chrono::seconds(20), [&] { return stall.holding; }));
  }
  ASSERT_LT(sim::input().get_async_key_state(VK_1), 0);  // the desktop still has the 1 down
  clock->advance(1ms);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  {
    std::lock_guard lk(stall.mu);
    stall.let_go = true;
  }
  stall.cv.notify_all();
  clock->advance(1ms);
  EXPECT_TRUE(typed.get());
  EXPECT_EQ(sent_batches(), (Batches{"31v:02", "31^:02", "A0v:2A", "31v:02", "31^:02", "A0^:2A"}));
  ASSERT_TRUE(sim::desktop().wait_idle());
  EXPECT_GE(sim::input().get_async_key_state(VK_1), 0);
}

TEST_F(TypeTextTest, EveryUnicodeRecordCarriesTheMarker) {
  EXPECT_TRUE(type_text("\U0001F600", 0ns, stop_));
  for (const auto& batch : sim::input().send_input_log()) {
    for (const auto& record : batch.inputs) {
      EXPECT_EQ(record.ki.extra_info, hooks::OWN_INPUT_MARKER);
      EXPECT_EQ(record.ki.vk, 0);
      EXPECT_EQ(record.ki.time, 0u);
    }
  }
}

TEST_F(TypeTextTest, PausesAfterEveryCharacterTheLastIncluded) {
  auto clock = std::make_shared<runtime::VirtualClock>();
  runtime::ScopedClock scoped(clock);
  auto typed = std::async(std::launch::async, [&] { return type_text("ab", 10ms, stop_); });

  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(sent_batches().size(), 2u);
  clock->advance(9ms);
  EXPECT_EQ(sent_batches().size(), 2u);
  clock->advance(1ms);
  ASSERT_TRUE(clock->wait_for_sleepers(1));  // after the last character as well
  EXPECT_EQ(sent_batches().size(), 4u);
  clock->advance(10ms);
  EXPECT_TRUE(typed.get());
}

TEST_F(TypeTextTest, StopEndsAHugePauseAtOnceAndTypesNoMore) {
  auto clock = std::make_shared<runtime::VirtualClock>();
  runtime::ScopedClock scoped(clock);
  // The largest delay a script can give: 4,294,967,295 ms, seven weeks.
  auto typed =
      std::async(std::launch::async, [&] { return type_text("abc", std::chrono::milliseconds(0xFFFFFFFFu), stop_); });
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  stop_.cancel();
  EXPECT_FALSE(typed.get());
  EXPECT_EQ(sent_batches(), (Batches{"41v:1E", "41^:1E"}));

  // Already stopped: nothing is typed.
  sim::input().clear_logs();
  EXPECT_FALSE(type_text("abc", 0ns, stop_));
  EXPECT_TRUE(sent_batches().empty());
}

}  // namespace
}  // namespace vornic::scripting::api
