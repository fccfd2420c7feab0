#include "scripting/events.h"

#include <array>
#include <cstdint>

#include "platform/threads.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "runtime/wait.h"

namespace vornic::scripting {

void ScriptWakeSignal::notify() {
  std::lock_guard lock(mutex_);
  pending_ = true;
  waiters_.notify_all();  // under the lock: a waiter unlinks under it before it leaves
}

void ScriptWakeSignal::add_waiter(runtime::WaitNode& node) {
  std::lock_guard lock(mutex_);
  waiters_.push(node);
}

void ScriptWakeSignal::remove_waiter(runtime::WaitNode& node) {
  std::lock_guard lock(mutex_);
  waiters_.erase(node);
}

std::optional<std::chrono::milliseconds> wake_wait_limit(std::chrono::nanoseconds timeout) {
  constexpr std::int64_t kNoLimit = 4'294'967'295;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(timeout, std::chrono::nanoseconds::zero()));
  if (ms.count() >= kNoLimit) return std::nullopt;
  return ms;
}

void ScriptWakeSignal::wait_timeout(std::chrono::nanoseconds timeout) {
  const auto limit = wake_wait_limit(timeout);
  auto clk = runtime::clock();
  // No limit is the clock's last instant: still a wait on the clock, which tests can see.
  const runtime::TimePoint deadline = limit ? runtime::saturating_add(clk->now(), *limit) : runtime::TimePoint::max();
  const std::array<runtime::Waitable*, 1> sources{this};
  (void)runtime::detail::block_until(
      sources,
      [this] {
        std::lock_guard lock(mutex_);
        return pending_;
      },
      &deadline, clk.get());
  // Whatever ended the wait, the caller re-checks its queue, deadline and token.
  std::lock_guard lock(mutex_);
  pending_ = false;
}

bool ScriptWakeSignal::pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

namespace {

template <class Message, class Subscribe, class MakeEvent>
void forward(Subscribe subscribe, MakeEvent make_event, ScriptEventSender events, runtime::CancellationToken token,
             ScriptWakeSignalPtr wake) {
  (void)runtime::spawn(
      [subscribe, make_event, events = std::move(events), token = std::move(token), wake = std::move(wake)]() mutable {
        auto messages = subscribe();
        forward_messages(messages, make_event, events, token, *wake);
      });
}

}  // namespace

void start_forwarders(const ScriptEventSender& events, const runtime::CancellationToken& token,
                      const ScriptWakeSignalPtr& wake) {
  forward<hooks::RawKeyEvent>(
      hooks::subscribe_keyboard, [](hooks::RawKeyEvent m) { return ScriptEvent(std::move(m)); }, events, token, wake);
  forward<records::MouseEventData>(
      hooks::subscribe_mouse, [](records::MouseEventData m) { return ScriptEvent(std::move(m)); }, events, token, wake);
  forward<std::string>(
      hooks::subscribe_focus, [](std::string) { return ScriptEvent(FocusChanged{}); }, events, token, wake);
  forward<hooks::HidReport>(
      hooks::subscribe_hid, [](hooks::HidReport m) { return ScriptEvent(std::move(m)); }, events, token, wake);
}

void start_ui_bridge(Receiver<UiAction> actions, const ScriptEventSender& events, const ScriptWakeSignalPtr& wake) {
  platform::ThreadOptions options;
  options.name = "script-ui-bridge";
  auto shared_actions = std::make_shared<Receiver<UiAction>>(std::move(actions));
  auto thread = platform::threads().spawn(std::move(options), [shared_actions, events, wake] {
    UiAction action;
    while (shared_actions->receive(action) == ReceiveStatus::Item) {
      if (!events.send(ScriptEvent(std::move(action)))) return;
      wake->notify();
    }
  });
  if (thread) thread->detach();
}

}  // namespace vornic::scripting
