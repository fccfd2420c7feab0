// Tasks on a shared worker pool.
//
// A task is an ordinary function run on one of the pool's workers. Tasks may block in
// the runtime's waits (receive, select, sleep, lock, join); a worker blocked there does
// not count against the pool's size, so blocked tasks never starve queued ones. An
// exception that escapes a task goes to the failure hook and ends only that task.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/waiter.h"

namespace vornic::runtime {

// Called once for every exception that escapes a task, with its description (what()).
// Without a hook the description goes to standard error. Pass nullptr to restore that.
using FailureHook = std::function<void(const std::string& description)>;
void set_failure_hook(FailureHook hook);
// Routes a failure to the hook; also for threads of the system that are not tasks.
void report_failure(const std::string& description);

namespace detail {

// A move-only callable, so tasks can own receivers and other move-only values.
class UniqueTask {
 public:
  UniqueTask() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueTask>>>
  explicit UniqueTask(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
  void operator()() { impl_->run(); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F&& fn) : f(std::move(fn)) {}
    explicit Impl(const F& fn) : f(fn) {}
    void run() override { f(); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

void submit(UniqueTask task);

class TaskStateBase {
 public:
  void finish(bool failed);
  void wait();
  bool wait_for(std::chrono::nanoseconds real_timeout);
  bool finished() const;
  bool failed() const;

 protected:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool finished_ = false;
  bool failed_ = false;
};

template <class T>
class TaskState : public TaskStateBase {
 public:
  void set(T v) {
    std::lock_guard lock(mutex_);
    value_.emplace(std::move(v));
  }
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    return std::move(value_);
  }

 private:
  std::optional<T> value_;
};

template <>
class TaskState<void> : public TaskStateBase {};

void describe_and_report(std::exception_ptr e);

}  // namespace detail

// Handle on a spawned task. Dropping it detaches the task (it still runs to its end).
template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}

  bool valid() const { return state_ != nullptr; }
  bool is_finished() const { return state_->finished(); }
  // True when the task ended by an exception.
  bool failed() const { return state_->failed(); }
  // Blocks until the task has ended (its captures already released).
  void wait() const { state_->wait(); }
  // Like wait(), giving up after `real_timeout` of real time; true when ended.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> real_timeout) const {
    return state_->wait_for(std::chrono::duration_cast<std::chrono::nanoseconds>(real_timeout));
  }
  // Waits and gives the result: for void tasks whether the task returned normally, for
  // others the value, or nothing when the task failed.
  auto join() {
    wait();
    if constexpr (std::is_void_v<T>) {
      return !state_->failed();
    } else {
      return state_->take();
    }
  }
  void detach() { state_.reset(); }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

// Runs `f` on the worker pool. The returned handle may be dropped (detached task).
template <class F>
auto spawn(F&& f) {
  using Fn = std::decay_t<F>;
  using R = std::invoke_result_t<Fn&>;
  auto state = std::make_shared<detail::TaskState<R>>();
  detail::submit(detail::UniqueTask([fn = std::optional<Fn>(std::forward<F>(f)), state]() mutable {
    bool failed = false;
    try {
      if constexpr (std::is_void_v<R>) {
        (*fn)();
      } else {
        state->set((*fn)());
      }
    } catch (...) {
      failed = true;
      detail::describe_and_report(std::current_exception());
    }
    // The task's captures (receivers, tokens, handles) are released before anyone
    // waiting on the handle is told it ended.
    try {
      fn.reset();
    } catch (...) {
      failed = true;
      detail::describe_and_report(std::current_exception());
    }
    state->finish(failed);
  }));
  return JoinHandle<R>(std::move(state));
}

// Blocks until no task is queued or running. For tests; never call it from a task.
void wait_idle();
// Number of worker threads alive now.
std::size_t worker_count();
// Number of workers the pool keeps busy at once (not counting blocked ones).
std::size_t pool_size();

}  // namespace vornic::runtime
