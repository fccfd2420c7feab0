#include "core/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "hooks/input_manager.h"
#include "platform/sim/desktop.h"
#include "platform/thread_priority.h"
#include "platform/threads.h"
#include "platform/windows.h"
#include "runtime/broadcast.h"
#include "runtime/clock.h"
#include "shell/headless/harness.h"
#include "shell/log.h"
#include "state.h"

namespace vornic::core {
namespace {

using namespace hooks;

namespace sim = platform::sim;

class OwnWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::desktop().reset(); }
  void TearDown() override {
    OWN_PROCESS_ID.store(0);
    sim::desktop().reset();
  }
};

TEST_F(OwnWindowTest, TrueOnlyWhenTheOwnProcessIsKnownAndItsWindowIsInFront) {
  const platform::ProcessId own = sim::desktop().processes().current_process_id();
  const platform::ProcessId other = sim::desktop().processes().add_process({"C:\\Windows\\notepad.exe"});
  const auto own_window = sim::windows().add_window({own, 0, "main"});
  const auto other_window = sim::windows().add_window({other, 0, "Notepad"});
  ASSERT_TRUE(own_window && other_window);

  struct Case {
    const char* label;
    platform::ProcessId recorded;
    platform::WindowHandle front;
    bool expected;
  };
  for (const Case& c : std::vector<Case>{
           {"own window in front", own, own_window, true},
           {"another program in front", own, other_window, false},
           {"own id not recorded yet", 0, own_window, false},
       }) {
    OWN_PROCESS_ID.store(c.recorded);
    sim::windows().set_foreground(c.front);
    EXPECT_EQ(own_window_in_foreground(), c.expected) << c.label;
  }
  OWN_PROCESS_ID.store(own);
  sim::windows().close(own_window);
  sim::windows().close(other_window);
  EXPECT_FALSE(own_window_in_foreground()) << "nothing in front";
}

records::Uuid macro_id(std::uint8_t n) {
  records::Uuid id;
  id.bytes[15] = n;
  return id;
}

records::Mapping mapping_to(std::uint8_t macro, records::HotkeyTrigger trigger) {
  records::Mapping m;
  m.key.trigger = std::move(trigger);
  m.resource_id = macro_id(macro);
  m.resource_type = "Macro";
  m.mode = "once";
  return m;
}

records::MouseEventData button(std::uint32_t flags) {
  records::MouseEventData e;
  e.button_flags = flags;
  return e;
}

HidReport report(std::uint8_t byte) {
  HidReport r;
  r.device_id = "hid-1";
  r.usage_page = 0xFF00;
  r.usage = 1;
  r.raw_data = {byte};
  return r;
}

// The mouse and HID dispatchers over a profile that maps two mouse buttons and two HID
// reports to four macros that wait an hour (so a started one stays running, on virtual
// time), F8 (hold) to the first, and F9 to a fifth that taps A before its hour. Each case feeds a channel of its own
// and closes it, so the dispatcher has handled every message when it returns.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : harness_(builder()) {
    sim::desktop().reset();
    own_window_ = sim::windows().add_window({sim::desktop().processes().current_process_id(), 0, "main"});
    other_window_ = sim::windows().add_window({sim::desktop().processes().add_process({"C:\\Games\\g.exe"}), 0, "g"});
    OWN_PROCESS_ID.store(sim::desktop().processes().current_process_id());

    records::Profile profile;
    records::HidTriggerData hid_a{0xFF00, 1, {0xA1}, "A1", std::nullopt, std::nullopt};
    records::HidTriggerData hid_b{0xFF00, 1, {0xB2}, "B2", std::nullopt, std::nullopt};
    records::Mapping hold_f8 =
        mapping_to(1, {"F8", std::vector<records::KeyEventData>{{0x42, 0x77, 0, 0, std::nullopt}}});
    hold_f8.mode = "hold";
    profile.mappings = {mapping_to(1, {"L", button(0x001)}),
                        mapping_to(2, {"R", button(0x004)}),
                        mapping_to(3, {"A1", hid_a}),
                        mapping_to(4, {"B2", hid_b}),
                        hold_f8,
                        mapping_to(5, {"F9", std::vector<records::KeyEventData>{{0x43, 0x78, 0, 0, std::nullopt}}})};
    auto& st = harness_.app().state<state::AppState>();
    *write_or_recover(st.active_profile, state::kActiveProfileLock) = std::make_shared<const records::Profile>(profile);
    records::MacroMap macros;
    for (std::uint8_t n = 1; n <= 4; ++n) {
      records::Macro m;
      m.id = macro_id(n);
      m.content =
          std::vector<records::InputEvent>{records::InputEvent::keyboard({0x1E, 0x41, 0, 0, std::nullopt}, 3'600'000)};
      macros.emplace(m.id, m);
    }
    records::Macro tap;
    tap.id = macro_id(5);
    tap.content =
        std::vector<records::InputEvent>{records::InputEvent::keyboard({0x1E, 0x41, 0, 0, std::nullopt}, 0),
                                         records::InputEvent::keyboard({0x1E, 0x41, 0x80, 0, std::nullopt}, 0),
                                         records::InputEvent::keyboard({0x1E, 0x41, 0, 0, std::nullopt}, 3'600'000)};
    macros.emplace(tap.id, tap);
    *write_or_recover(st.macros, state::kMacrosLock) = std::make_shared<const records::MacroMap>(std::move(macros));
  }
  void SetUp() override {
    harness_.start();
    ASSERT_TRUE(harness_.backend().sync());
  }
  ~DispatcherTest() override {
    OWN_PROCESS_ID.store(0);
    sim::desktop().reset();
  }
  static shell::Builder builder() {
    shell::Builder b;
    b.manage(state::AppState{});
    return b;
  }

  // Runs `dispatch` over `messages` sent on a fresh channel of `capacity`; the macros it
  // started, in id order. Every play is stopped again before returning.
  template <class T, class Dispatch>
  std::vector<records::Uuid> started_by(const std::vector<T>& messages, std::size_t capacity, Dispatch dispatch) {
    auto handler = core::keystroke::KeystrokeHandler::create();
    auto [tx, rx] = runtime::broadcast::channel<T>(capacity);
    for (const T& m : messages) tx.send(m);
    {
      auto closing = std::move(tx);
    }  // the only sender is gone: the channel is closed
    dispatch(harness_.app(), handler, std::move(rx));
    auto ids = core::keystroke::running_macro_ids(*handler->running_macros());
    std::sort(ids.begin(), ids.end());
    core::keystroke::stop_all_running_macros(*handler->running_macros());
    clock_->advance(std::chrono::hours(2));
    EXPECT_TRUE(core::keystroke::wait_for_plays_to_end());
    return ids;
  }

  // The keyboard, mouse and HID dispatchers as setup spawns them, until `token` is cancelled.
  std::vector<runtime::JoinHandle<void>> spawn_the_three_dispatchers(const runtime::CancellationToken& token) {
    auto handler = core::keystroke::KeystrokeHandler::create();
    std::vector<runtime::JoinHandle<void>> tasks;
    tasks.push_back(spawn_keyboard_dispatcher(harness_.app(), handler, token));
    tasks.push_back(spawn_mouse_dispatcher(harness_.app(), handler, token));
    tasks.push_back(spawn_hid_dispatcher(harness_.app(), handler, token));
    return tasks;
  }

  std::shared_ptr<runtime::VirtualClock> clock_ = std::make_shared<runtime::VirtualClock>();
  runtime::ScopedClock scoped_{clock_};
  shell::headless::Harness harness_;
  platform::WindowHandle own_window_, other_window_;
};

TEST_F(DispatcherTest, MouseAndHidInputStartTheirMacrosUnlessOurWindowIsInFront) {
  using Ids = std::vector<records::Uuid>;
  struct Case {
    const char* what;
    bool own_in_front;
    std::size_t capacity;
    std::vector<records::MouseEventData> mouse;
    std::vector<HidReport> hid;
    Ids mouse_started, hid_started;
  };
  const Case cases[] = {
      {"another program in front",
       false,
       8,
       {button(0x001), button(0x004)},
       {report(0xA1), report(0xB2)},
       {macro_id(1), macro_id(2)},
       {macro_id(3), macro_id(4)}},
      {"our own window in front", true, 8, {button(0x001)}, {report(0xA1)}, {}, {}},
      {"unmapped input", false, 8, {button(0x010)}, {report(0xC3)}, {}, {}},
      {"a lagging receiver skips what it lost",
       false,
       1,
       {button(0x001), button(0x004)},
       {report(0xA1), report(0xB2)},
       {macro_id(2)},
       {macro_id(4)}},
  };
  for (const auto& c : cases) {
    sim::windows().set_foreground(c.own_in_front ? own_window_ : other_window_);
    EXPECT_EQ(started_by(c.mouse, c.capacity,
                         [](shell::App app, KeystrokeHandlerPtr h, Receiver<records::MouseEventData> rx) {
                           dispatch_mouse_events(std::move(app), std::move(h), std::move(rx));
                         }),
              c.mouse_started)
        << c.what;
    EXPECT_EQ(started_by(c.hid, c.capacity,
                         [](shell::App app, KeystrokeHandlerPtr h, Receiver<HidReport> rx) {
                           dispatch_hid_events(std::move(app), std::move(h), std::move(rx));
                         }),
              c.hid_started)
        << c.what;
  }
}

TEST_F(DispatcherTest, SpawnedDispatchersListenUntilCancelled) {
  runtime::CancellationToken token;
  std::vector<runtime::JoinHandle<void>> tasks = spawn_the_three_dispatchers(token);
  // Subscribed when spawned, so nothing sent from here on is missed.
  EXPECT_EQ(send_keyboard({0x41, 0x1E, 0, 0, std::nullopt}), 1u);
  EXPECT_EQ(send_mouse(button(0x010)), 1u);
  EXPECT_EQ(send_hid(report(0xC3)), 1u);
  EXPECT_TRUE(harness_.backend().wait_for_event("key-event"));
  token.cancel();
  for (auto& t : tasks) t.wait();
  EXPECT_EQ(send_keyboard({0x41, 0x1E, 0, 0, std::nullopt}), 0u);
  EXPECT_EQ(send_mouse(button(0x010)), 0u);
  EXPECT_EQ(send_hid(report(0xC3)), 0u);
}

// The keyboard and mouse dispatchers hold their workers at the input threads' priority while
// they run, and give it back on the same thread when they end, since a pool worker goes on to
// run other tasks. The HID dispatcher does not ask.
TEST_F(DispatcherTest, TheKeyboardAndMouseDispatchersHoldTheInputPriorityWhileTheyRun) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::thread::id>> raised;
  std::vector<std::thread::id> lowered;
  platform::set_input_priority_request({[&](std::string_view name) {
                                          std::lock_guard lk(mu);
                                          raised.emplace_back(name, std::this_thread::get_id());
                                          cv.notify_all();
                                        },
                                        [&] {
                                          std::lock_guard lk(mu);
                                          lowered.push_back(std::this_thread::get_id());
                                          cv.notify_all();
                                        }});
  runtime::CancellationToken token;
  std::vector<runtime::JoinHandle<void>> tasks = spawn_the_three_dispatchers(token);
  {
    std::unique_lock lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return raised.size() == 2; }));
    EXPECT_TRUE(lowered.empty()) << "lowered while running";
  }
  EXPECT_EQ(send_keyboard({0x41, 0x1E, 0, 0, std::nullopt}), 1u);
  EXPECT_TRUE(harness_.backend().wait_for_event("key-event"));
  token.cancel();
  for (auto& t : tasks) t.wait();
  platform::set_input_priority_request({});
  std::lock_guard lk(mu);
  std::vector<std::string> names;
  std::vector<std::thread::id> raised_on;
  for (const auto& [name, thread] : raised) {
    names.push_back(name);
    raised_on.push_back(thread);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{kKeyboardDispatcherName, kMouseDispatcherName}));
  ASSERT_EQ(raised_on.size(), 2u);
  EXPECT_NE(raised_on[0], raised_on[1]);
  std::sort(raised_on.begin(), raised_on.end());
  std::sort(lowered.begin(), lowered.end());
  EXPECT_EQ(lowered, raised_on);
}

// A key's macro sends its first steps from the dispatcher's own thread before it takes the
// next event: no hand-over to a worker stands between the key and its first input. The
// interface still hears of the play and of the key.
TEST_F(DispatcherTest, AKeysFirstStepsGoOutFromTheDispatcher) {
  sim::windows().set_foreground(other_window_);
  auto handler = core::keystroke::KeystrokeHandler::create();
  auto [tx, rx] = runtime::broadcast::channel<RawKeyEvent>(4);
  tx.send({0x78, 0x43, 0, 0, std::nullopt});
  {
    auto closing = std::move(tx);
  }
  dispatch_keyboard_events(harness_.app(), handler, std::move(rx));
  const auto log = sim::desktop().input().send_input_log();
  ASSERT_EQ(log.size(), 2u);  // the third step waits its hour
  for (const auto& batch : log) EXPECT_EQ(batch.thread, platform::threads().current_thread_id());
  const auto states = harness_.backend().events_named("macro-state-changed");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(states[0].payload)["running"], true);
  EXPECT_EQ(harness_.backend().events_named("key-event").size(), 1u);
  core::keystroke::stop_all_running_macros(*handler->running_macros());
  clock_->advance(std::chrono::hours(2));
  EXPECT_TRUE(core::keystroke::wait_for_plays_to_end());
}

// The payload of "key-event" is the record's own text: members in declared order, the
// device left out when the event has none.
TEST_F(DispatcherTest, KeyEventPayloadIsTheRecordsOwnText) {
  auto handler = core::keystroke::KeystrokeHandler::create();
  auto [tx, rx] = runtime::broadcast::channel<RawKeyEvent>(8);
  tx.send({27, 1, 0x80, 0, std::nullopt});
  tx.send({0x41, 0x1E, 0, 0, std::string("\\\\?\\HID#kbd")});
  {
    auto closing = std::move(tx);
  }
  dispatch_keyboard_events(harness_.app(), handler, std::move(rx));
  auto events = harness_.backend().events_named("key-event");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, R"({"virtual_key":27,"scan_code":1,"flags":128,"delay":0})");
  EXPECT_EQ(events[1].payload, R"({"virtual_key":65,"scan_code":30,"flags":0,"delay":0,"device_id":"\\\\?\\HID#kbd"})");
}

// A storm of taps loses the hold key's release to the channel's lag: the dispatcher then
// asks the live key state, ends the hold of the key that is up and says so in the log.
TEST_F(DispatcherTest, LostReleasesEndTheHoldsOfKeysThatAreUp) {
  log::CaptureSink sink;
  sim::windows().set_foreground(other_window_);
  auto handler = core::keystroke::KeystrokeHandler::create();
  auto feed = [&](std::vector<RawKeyEvent> events, std::size_t capacity) {
    auto [tx, rx] = runtime::broadcast::channel<RawKeyEvent>(capacity);
    for (const auto& e : events) tx.send(e);
    {
      auto closing = std::move(tx);
    }
    dispatch_keyboard_events(harness_.app(), handler, std::move(rx));
  };
  feed({{0x77, 0x42, 0, 0, std::nullopt}}, 4);  // F8 down: the hold starts
  ASSERT_EQ(core::keystroke::running_macro_ids(*handler->running_macros()).size(), 1u);
  // Its release is lost behind an unmapped key.
  feed({{0x77, 0x42, 0x80, 0, std::nullopt}, {0x41, 0x1E, 0, 0, std::nullopt}}, 1);
  EXPECT_TRUE(core::keystroke::running_macro_ids(*handler->running_macros()).empty());
  EXPECT_TRUE(handler->held_keys().empty());
  EXPECT_EQ(sink.matching("keyboard dispatcher lagged by 1 events; ended 1 holds of released keys").size(), 1u);
  clock_->advance(std::chrono::hours(2));
  EXPECT_TRUE(core::keystroke::wait_for_plays_to_end());
}

}  // namespace
}  // namespace vornic::core
