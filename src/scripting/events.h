// What reaches a running script from other threads: its events, one queue per script, and
// the wake-up signal that every producer raises after it queues one. Producers are one
// forwarder task copying the four process-wide input channels and the thread
// "script-ui-bridge" copying the script's panel actions.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "hooks/channels.h"
#include "records/input.h"
#include "runtime/cancellation_token.h"
#include "runtime/select.h"
#include "runtime/waiter.h"
#include "scripting/channel.h"
#include "scripting/engine.h"

namespace vornic::scripting {

// The foreground window changed; the handler reads the window itself.
struct FocusChanged {};

using ScriptEvent = std::variant<hooks::RawKeyEvent, records::MouseEventData, hooks::HidReport, FocusChanged, UiAction>;

// An auto-resetting wake-up: notifies fold into one pending flag, which the next wait
// consumes, so no wake-up falling between a look at the queue and the wait is lost. Waits
// run on the runtime's clock, so tests drive them on virtual time.
class ScriptWakeSignal final : public runtime::Waitable {
 public:
  void notify();
  // Returns at once when a notify is pending, else when one comes or after `timeout`
  // (rounded up to whole milliseconds; 4,294,967,295 ms or more waits without limit);
  // clears the pending flag either way.
  void wait_timeout(std::chrono::nanoseconds timeout);
  bool pending() const;

  void add_waiter(runtime::WaitNode& node) override;
  void remove_waiter(runtime::WaitNode& node) override;

 private:
  mutable std::mutex mutex_;
  runtime::WaitList waiters_;
  bool pending_ = false;
};

// The wait given to the system for `timeout`: whole milliseconds rounded up, nullopt for
// no limit (4,294,967,295 ms or more).
std::optional<std::chrono::milliseconds> wake_wait_limit(std::chrono::nanoseconds timeout);

using ScriptWakeSignalPtr = std::shared_ptr<ScriptWakeSignal>;
using ScriptEventSender = Sender<ScriptEvent>;
using ScriptEventReceiver = std::shared_ptr<Receiver<ScriptEvent>>;  // shared by the loop and System.Sleep

// One forwarder's life on its subscription: every message becomes an event on the script's
// queue, then a wake-up. Ends when the token is cancelled, the channel closes or the script
// has gone (a failed send); a subscription that fell behind skips what it lost and goes on
// from the oldest message still held.
template <class Message, class MakeEvent>
void forward_messages(runtime::broadcast::Receiver<Message>& messages, MakeEvent make_event,
                      const ScriptEventSender& events, const runtime::CancellationToken& token,
                      ScriptWakeSignal& wake) {
  for (;;) {
    auto turn = runtime::select(token, messages);
    if (turn.cancelled()) return;
    auto& r = turn.template get<0>();
    if (r.is_closed()) return;
    if (r.is_lagged()) continue;
    if (!events.send(make_event(std::move(r.value())))) return;
    wake.notify();
  }
}

// The forwarder of the keyboard, mouse, focus and HID channels runs as one task until the
// token is cancelled, a send fails (the script has gone) or a channel closes. It subscribes
// when it starts; a subscription that fell behind skips what it lost and goes on.
void start_forwarders(const ScriptEventSender& events, const runtime::CancellationToken& token,
                      const ScriptWakeSignalPtr& wake);
// The panel actions' thread, until the action queue has no sender left or a send fails.
// A thread that cannot start is dropped, with the actions.
void start_ui_bridge(Receiver<UiAction> actions, const ScriptEventSender& events, const ScriptWakeSignalPtr& wake);

}  // namespace vornic::scripting
