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

void start_forwarders(const ScriptEventSender& events, const runtime::CancellationToken& token,
                      const ScriptWakeSignalPtr& wake) {
  // One task for the four channels, not one each: each waits in the runtime's pool, which
  // starts a worker for every task that waits, so a hundred scripts started at once would
  // first start four hundred threads. The input channels never close.
  (void)runtime::spawn([events, token, wake]() mutable {
    auto keys = hooks::subscribe_keyboard();
    auto mice = hooks::subscribe_mouse();
    auto focus = hooks::subscribe_focus();
    auto hid = hooks::subscribe_hid();
    const auto pass = [&](auto& r, auto make_event) {
      if (r.is_closed()) return false;
      if (r.is_lagged()) return true;
      if (!events.send(make_event(std::move(r.value())))) return false;
      wake->notify();
      return true;
    };
    for (;;) {
      auto turn = runtime::select(token, keys, mice, focus, hid);
      if (turn.cancelled()) return;
      bool more = true;
      switch (turn.index()) {
        case 0:
          more = pass(turn.template get<0>(), [](hooks::RawKeyEvent m) { return ScriptEvent(std::move(m)); });
          break;
        case 1:
          more = pass(turn.template get<1>(), [](records::MouseEventData m) { return ScriptEvent(std::move(m)); });
          break;
        case 2: more = pass(turn.template get<2>(), [](std::string) { return ScriptEvent(FocusChanged{}); }); break;
        default:
          more = pass(turn.template get<3>(), [](hooks::HidReport m) { return ScriptEvent(std::move(m)); });
          break;
      }
      if (!more) return;
    }
  });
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
