#include "runtime/task.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace vornic::runtime {
namespace {

// Workers beyond the pool's size (started while others were blocked) leave after being
// idle this long.
constexpr auto kSurplusKeepAlive = std::chrono::seconds(10);

class TaskPool {
 public:
  TaskPool() : size_(std::max<std::size_t>(4, std::thread::hardware_concurrency())) {}

  void submit(detail::UniqueTask task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    ++in_flight_;
    if (queue_.size() <= idle_) {
      lock.unlock();
      work_.notify_one();
      return;
    }
    if (threads_ - blocked_ < size_) {
      auto failure = start_worker_locked();
      lock.unlock();
      if (failure) report_failure(*failure);
    }
  }

  // A worker enters a runtime wait: let another worker take its share.
  void enter_blocking() {
    std::unique_lock lock(mutex_);
    ++blocked_;
    if (queue_.size() > idle_ && threads_ - blocked_ < size_) {
      auto failure = start_worker_locked();
      lock.unlock();
      if (failure) report_failure(*failure);
    }
  }

  void exit_blocking() {
    std::lock_guard lock(mutex_);
    --blocked_;
  }

  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_cv_.wait(lock, [&] { return in_flight_ == 0; });
  }

  std::size_t threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  std::size_t size() const { return size_; }

 private:
  // Gives the failure text when no thread could be started; the caller reports it after
  // unlocking, since the hook may itself use the pool.
  std::optional<std::string> start_worker_locked() {
    try {
      std::thread t([this] { worker(); });
      t.detach();
      ++threads_;
      ++idle_;  // counted idle from now, so a second submit does not start another
      return std::nullopt;
    } catch (const std::system_error& e) {
      // Queued tasks still run once a busy worker frees up; with no worker at all
      // nothing could ever run them, which is unrecoverable.
      if (threads_ == 0) throw;
      return fmt::format("could not start a worker thread: {}", e.what());
    }
  }

  void worker();

  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_cv_;
  std::deque<detail::UniqueTask> queue_;
  const std::size_t size_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;       // workers waiting for work
  std::size_t blocked_ = 0;    // workers blocked in a runtime wait inside a task
  std::size_t in_flight_ = 0;  // tasks queued or running
  std::size_t next_id_ = 0;
};

thread_local TaskPool* t_worker_of = nullptr;

TaskPool& task_pool() {
  static TaskPool* p = new TaskPool;  // never destroyed: detached workers may outlive main
  return *p;
}

void TaskPool::worker() {
  t_worker_of = this;
  std::unique_lock lock(mutex_);
  {
    std::string name = fmt::format("qv-worker-{}", next_id_++);
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  }
  for (;;) {
    bool timed_out = false;
    while (queue_.empty()) {
      if (timed_out && threads_ - blocked_ > size_) {
        --idle_;
        --threads_;
        return;
      }
      timed_out = !work_.wait_for(lock, kSurplusKeepAlive, [&] { return !queue_.empty(); });
    }
    detail::UniqueTask task = std::move(queue_.front());
    queue_.pop_front();
    --idle_;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // spawn() already catches; this guards tasks submitted some other way.
      detail::describe_and_report(std::current_exception());
    }
    task = detail::UniqueTask();
    lock.lock();
    ++idle_;
    if (--in_flight_ == 0) idle_cv_.notify_all();
  }
}

std::mutex& hook_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
FailureHook& hook_slot() {
  static auto* h = new FailureHook;
  return *h;
}

}  // namespace

BlockingScope::BlockingScope() : counted_(t_worker_of != nullptr) {
  if (counted_) t_worker_of->enter_blocking();
}

BlockingScope::~BlockingScope() {
  if (counted_) t_worker_of->exit_blocking();
}

void set_failure_hook(FailureHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

void report_failure(const std::string& description) {
  FailureHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) {
    try {
      hook(description);
    } catch (...) {
      // A failing hook must not take the worker down with it.
    }
    return;
  }
  std::fprintf(stderr, "task failed: %s\n", description.c_str());
}

namespace detail {

void describe_and_report(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    report_failure(ex.what());
  } catch (...) {
    report_failure("unknown exception");
  }
}

void submit(UniqueTask task) { task_pool().submit(std::move(task)); }

void TaskStateBase::finish(bool failed) {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    failed_ = failed;
  }
  cv_.notify_all();
}

void TaskStateBase::wait() {
  std::unique_lock lock(mutex_);
  if (finished_) return;
  lock.unlock();
  BlockingScope blocking;
  lock.lock();
  cv_.wait(lock, [&] { return finished_; });
}

bool TaskStateBase::wait_for(std::chrono::nanoseconds real_timeout) {
  std::unique_lock lock(mutex_);
  if (finished_) return true;
  lock.unlock();
  BlockingScope blocking;
  lock.lock();
  return cv_.wait_for(lock, real_timeout, [&] { return finished_; });
}

bool TaskStateBase::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool TaskStateBase::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

}  // namespace detail

void wait_idle() { task_pool().wait_idle(); }
std::size_t worker_count() { return task_pool().threads(); }
std::size_t pool_size() { return task_pool().size(); }

}  // namespace vornic::runtime
