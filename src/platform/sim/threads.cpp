/*
 * Runs simulated threads as real pthreads whose state lives in the shared world, guarded by its
 * mutex. A spawn registers a ThreadState first and then starts a pthread that binds itself to that
 * state, runs the body and unbinds. Posted messages land in the state's queue, and reading them
 * goes through one shared step function. The waiting controls sleep on the world's condition
 * variable until a predicate over the thread table holds, while the failure controls only set
 * counters that later calls consult.
 */
#include "platform/sim/threads.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/error.h"
#include "platform/sim/world.h"

namespace vornic::platform::sim {

namespace detail {
void bind_current_thread(std::shared_ptr<ThreadState> state);
void unbind_current_thread();
LResult invoke_window(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam);
}  // namespace detail

using namespace detail;

namespace {

// Sanitised builds need room beyond small requested stacks.
constexpr std::size_t kMinStack = 256 * 1024;

// Hand-over from spawn to the new thread: on the heap, because spawn may return before the thread
// has read it.
struct Start {
  std::shared_ptr<ThreadState> state;
  std::function<void()> body;
};

void* trampoline(void* arg) {
  // Takes ownership, so the hand-over is freed on return.
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  const std::string& name = start->state->name;
  // Linux allows 15 characters plus the NUL and rejects a longer name outright, so it is cut to
  // keep at least its start.
  if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  bind_current_thread(start->state);
  start->body();
  // Destroys the body's captures while the thread is still bound, so their destructors can still
  // use the simulated platform as this thread.
  start->body = nullptr;
  unbind_current_thread();
  return nullptr;
}

class PosixThread final : public Thread::Impl {
 public:
  explicit PosixThread(pthread_t t) : t_(t) {}
  void join() override { pthread_join(t_, nullptr); }
  void detach() override { pthread_detach(t_); }

 private:
  pthread_t t_;
};

// Evaluates `done` with the world lock held, so predicates look threads up without locking. The
// result is the predicate's last value: false means it still did not hold at the timeout.
bool wait_for(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
  World& w = world();
  Lock lk(w.mu);
  return w.changed_cv.wait_for(lk, timeout, done);
}

}  // namespace

ThreadId SimThreads::current_thread_id() {
  Lock lk(world().mu);
  return self(lk).id;
}

std::string SimThreads::current_thread_name() {
  Lock lk(world().mu);
  return self(lk).name;
}

Result<Thread> SimThreads::spawn(ThreadOptions options, std::function<void()> body) {
  World& w = world();
  auto state = std::make_shared<ThreadState>();
  {
    Lock lk(w.mu);
    // A positive count runs down, so 2 fails two spawns; a negative one is never decremented and
    // fails them until it is set again.
    if (w.spawn_failures != 0) {
      if (w.spawn_failures > 0) --w.spawn_failures;
      set_last_error(error_code::kNotEnoughMemory);
      return err("thread could not be created");
    }
    state->id = new_thread_id();
    state->process = w.own_pid;
    state->name = options.name;
    state->calls.reserve(4);
    // Registered before the pthread exists, so the id can already be looked up when the body
    // starts; a failed pthread_create has to undo this below.
    w.threads.emplace(state->id, state);
    changed();
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (options.stack_size != 0) {
    // Raised to the minimum, then rounded up to whole pages: with 4096-byte pages, 300000 becomes
    // 74 pages, or 303104 bytes. A size of 0 skips this and keeps the default stack.
    std::size_t size = std::max(options.stack_size, kMinStack);
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size = (size + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, size);
  }
  // Belongs to the trampoline once pthread_create succeeds and must not be touched here after
  // that. On failure the trampoline never runs, so it is deleted here.
  auto* start = new Start{state, std::move(body)};
  pthread_t handle;
  const int rc = pthread_create(&handle, &attr, trampoline, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    Lock lk(w.mu);
    thread_ended(state, lk);
    set_last_error(error_code::kNotEnoughMemory);
    return err("thread could not be created");
  }
  return Thread(state->id, std::make_unique<PosixThread>(handle));
}

bool SimThreads::post_thread_message(ThreadId thread, std::uint32_t message, WParam wparam, LParam lparam) {
  World& w = world();
  Lock lk(w.mu);
  ThreadState* t = find_thread(thread);
  if (!t || t->internal) {
    set_last_error(error_code::kInvalidThreadId);
    return false;
  }
  // The empty window handle marks a thread message, which dispatch_message answers with 0 without
  // calling a procedure.
  t->posted.push_back(Message{WindowHandle{}, message, wparam, lparam, w.tick});
  t->cv.notify_all();
  changed();
  return true;
}

// The last argument picks the mode: 0 for this call, 1 for a peek that removes the message, 2 for
// one that leaves it queued. A negative result from a peek means no message.
int SimThreads::get_message(Message& out) { return message_step(out, 0); }

bool SimThreads::peek_message(Message& out, bool remove) { return message_step(out, remove ? 1 : 2) >= 0; }

bool SimThreads::translate_message(const Message&) { return false; }

LResult SimThreads::dispatch_message(const Message& message) {
  if (!message.window) return 0;
  return invoke_window(message.window, message.message, message.wparam, message.lparam);
}

void SimThreads::fail_spawn(int count) {
  Lock lk(world().mu);
  world().spawn_failures = count;
}

void SimThreads::fail_get_message(ThreadId thread, int count) {
  World& w = world();
  Lock lk(w.mu);
  if (ThreadState* t = find_thread(thread)) {
    t->get_message_failures = count;
    // Wakes a thread already asleep on its queue, so that the new count need not wait for the next
    // message.
    t->cv.notify_all();
  }
}

bool SimThreads::is_alive(ThreadId thread) {
  Lock lk(world().mu);
  return find_thread(thread) != nullptr;
}

std::vector<ThreadId> SimThreads::alive_named(std::string_view name) {
  Lock lk(world().mu);
  std::vector<ThreadId> out;
  for (const auto& [id, state] : world().threads)
    if (state && state->name == name) out.push_back(id);
  return out;
}

bool SimThreads::in_message_wait(ThreadId thread) {
  Lock lk(world().mu);
  ThreadState* t = find_thread(thread);
  return t && t->in_message_wait;
}

// A thread that has ended does not satisfy this, so the call then lasts the full timeout and
// returns false; the variant below accepts an exit.
bool SimThreads::wait_for_message_wait(ThreadId thread, std::chrono::milliseconds timeout) {
  return wait_for(timeout, [&] {
    ThreadState* t = find_thread(thread);
    return t && t->in_message_wait;
  });
}

bool SimThreads::wait_for_message_wait_or_exit(ThreadId thread, std::chrono::milliseconds timeout) {
  return wait_for(timeout, [&] {
    ThreadState* t = find_thread(thread);
    return !t || t->in_message_wait;
  });
}

// An id that was never known counts as ended and returns true at once.
bool SimThreads::wait_for_exit(ThreadId thread, std::chrono::milliseconds timeout) {
  return wait_for(timeout, [&] { return find_thread(thread) == nullptr; });
}

std::vector<Message> SimThreads::pending_messages(ThreadId thread) {
  Lock lk(world().mu);
  ThreadState* t = find_thread(thread);
  if (!t) return {};
  return {t->posted.begin(), t->posted.end()};
}

bool SimThreads::run_on_thread(ThreadId thread, const std::function<void()>& fn, std::chrono::milliseconds timeout) {
  World& w = world();
  Lock lk(w.mu);
  ThreadState* target = find_thread(thread);
  if (!target || target->fake || target->internal) return false;
  // The thread cannot wait for itself to take a call, so `fn` runs directly, with the lock
  // released because it may use the platform.
  if (target == &self(lk)) {
    lk.unlock();
    fn();
    return true;
  }
  Call call;
  // Call takes a plain function pointer and a context, so the lambda captures nothing and gets the
  // address of the caller's `fn`, which is not copied.
  call.fn = [](void* ctx) { (*static_cast<const std::function<void()>*>(ctx))(); };
  call.ctx = const_cast<std::function<void()>*>(&fn);
  return run_on(*target, call, lk, timeout);
}

SimThreads& threads() {
  // Never destroyed, so threads still running during process exit can keep using it.
  static SimThreads* t = new SimThreads();
  return *t;
}

}  // namespace vornic::platform::sim
