#include "runtime/compute_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vornic::runtime {

namespace {

// One parallel_for call: items are taken by an atomic counter, so a slow thread never holds
// up the rest.
struct Job {
  std::size_t count;
  const std::function<void(std::size_t)>* fn;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::exception_ptr failure;

  // Runs items until none are left; true when this thread finished the last one.
  void work() {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      try {
        (*fn)(i);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
      }
      if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
        std::lock_guard lock(mutex);
        finished.notify_all();
      }
    }
  }
};

class ComputeWorkers {
 public:
  ComputeWorkers() : size_(std::max<std::size_t>(1, std::thread::hardware_concurrency())) {
    for (std::size_t i = 1; i < size_; ++i) std::thread([this] { loop(); }).detach();
  }
  std::size_t size() const { return size_; }

  void run(const std::shared_ptr<Job>& job, std::size_t helpers) {
    if (helpers > 0) {
      std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < helpers; ++i) queue_.push_back(job);
    }
    wake_.notify_all();
    job->work();
    std::unique_lock lock(job->mutex);
    job->finished.wait(lock, [&] { return job->done.load(std::memory_order_acquire) == job->count; });
  }

 private:
  void loop() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job->work();
    }
  }

  std::size_t size_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
};

ComputeWorkers& compute_workers() {
  static ComputeWorkers* instance = new ComputeWorkers();  // its threads live as long as the process
  return *instance;
}

}  // namespace

std::size_t compute_threads() { return compute_workers().size(); }

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& fn, std::size_t max_threads) {
  if (count == 0) return;
  auto& p = compute_workers();
  std::size_t threads = max_threads == 0 ? p.size() : std::min(max_threads, p.size());
  threads = std::min(threads, count);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) fn(i);
    return;
  }
  auto job = std::make_shared<Job>();
  job->count = count;
  job->fn = &fn;
  p.run(job, threads - 1);
  if (job->failure) std::rethrow_exception(job->failure);
}

}  // namespace vornic::runtime
