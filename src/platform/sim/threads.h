// The simulated threads group: real operating-system threads with simulated message
// queues, plus the controls tests use to inject failures and to wait for a thread.
#pragma once

#include <chrono>
#include <vector>

#include "platform/threads.h"

namespace vornic::platform::sim {

// How long a test waits for what it needs by default: a bound against a hang only, so long
// enough for a machine whose cores are all busy (a met condition returns at once).
inline constexpr std::chrono::milliseconds kReadinessWait{120000};
// The simulated platform's own waits (a thread's exit, its wait for messages) alike.
inline constexpr std::chrono::milliseconds kDefaultWait = kReadinessWait;

class SimThreads final : public platform::Threads {
 public:
  ThreadId current_thread_id() override;
  std::string current_thread_name() override;
  Result<Thread> spawn(ThreadOptions options, std::function<void()> body) override;
  bool post_thread_message(ThreadId thread, std::uint32_t message, WParam wparam, LParam lparam) override;
  int get_message(Message& out) override;
  bool peek_message(Message& out, bool remove) override;
  bool translate_message(const Message& message) override;
  LResult dispatch_message(const Message& message) override;

  // --- controls ---
  // The next `count` spawns fail with "thread could not be created" (count < 0: all).
  void fail_spawn(int count = 1);
  // The next `count` get_message calls of the thread return -1.
  void fail_get_message(ThreadId thread, int count = 1);
  bool is_alive(ThreadId thread);
  // The live threads spawned with this name.
  std::vector<ThreadId> alive_named(std::string_view name);
  // True while the thread waits inside get_message with nothing to do.
  bool in_message_wait(ThreadId thread);
  bool wait_for_message_wait(ThreadId thread, std::chrono::milliseconds timeout = kDefaultWait);
  bool wait_for_exit(ThreadId thread, std::chrono::milliseconds timeout = kDefaultWait);
  // Until the thread waits inside get_message or has ended (a thread told to quit may be on
  // its way out when a test looks at it).
  bool wait_for_message_wait_or_exit(ThreadId thread, std::chrono::milliseconds timeout = kDefaultWait);
  // Messages posted to the thread and not yet taken (for simulated programs' threads).
  std::vector<Message> pending_messages(ThreadId thread);

  // For real desktop backends whose events arrive elsewhere: runs `fn` on the thread while
  // it waits for messages, as its hook procedures and window events run, and returns once
  // it ran. False when the thread has ended or did not take the call within `timeout`.
  bool run_on_thread(ThreadId thread, const std::function<void()>& fn, std::chrono::milliseconds timeout);
};

SimThreads& threads();

}  // namespace vornic::platform::sim
