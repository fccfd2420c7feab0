// A lock for tasks: waiting for it can be cancelled, and a worker blocked on it does not
// hold up the pool. It cannot be poisoned: a task that fails while holding it releases it
// as its guard unwinds.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/cancellation_token.h"
#include "runtime/wait.h"
#include "runtime/waiter.h"

namespace vornic::runtime {

template <class T>
class AsyncMutex;

template <class T>
class AsyncMutexGuard {
 public:
  AsyncMutexGuard(AsyncMutexGuard&& other) noexcept : m_(std::exchange(other.m_, nullptr)) {}
  AsyncMutexGuard& operator=(AsyncMutexGuard&& other) noexcept {
    if (this != &other) {
      unlock();
      m_ = std::exchange(other.m_, nullptr);
    }
    return *this;
  }
  AsyncMutexGuard(const AsyncMutexGuard&) = delete;
  AsyncMutexGuard& operator=(const AsyncMutexGuard&) = delete;
  ~AsyncMutexGuard() { unlock(); }

  T& operator*() const { return m_->value_; }
  T* operator->() const { return &m_->value_; }
  // Releases early.
  void unlock() {
    if (m_ != nullptr) std::exchange(m_, nullptr)->release();
  }

 private:
  friend class AsyncMutex<T>;
  explicit AsyncMutexGuard(AsyncMutex<T>* m) : m_(m) {}
  AsyncMutex<T>* m_;
};

template <class T>
class AsyncMutex final : public Waitable {
 public:
  AsyncMutex() = default;
  explicit AsyncMutex(T value) : value_(std::move(value)) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  AsyncMutexGuard<T> lock() {
    if (try_acquire()) return AsyncMutexGuard<T>(this);
    std::array<Waitable*, 1> sources{this};
    detail::block_on_lock(sources, [&] { return try_acquire(); });
    return AsyncMutexGuard<T>(this);
  }

  // Nothing when `token` is cancelled before the lock was taken.
  std::optional<AsyncMutexGuard<T>> lock(const CancellationToken& token) {
    if (token.is_cancelled()) return std::nullopt;
    if (try_acquire()) return AsyncMutexGuard<T>(this);
    bool got = false;
    std::array<Waitable*, 2> sources{&token.state(), this};
    detail::block_on_lock(sources, [&] {
      if (token.is_cancelled()) return true;
      got = try_acquire();
      return got;
    });
    if (!got) return std::nullopt;
    return AsyncMutexGuard<T>(this);
  }

  std::optional<AsyncMutexGuard<T>> try_lock() {
    if (!try_acquire()) return std::nullopt;
    return AsyncMutexGuard<T>(this);
  }

  void add_waiter(WaitNode& node) override {
    std::lock_guard lock(mutex_);
    waiters_.push(node);
  }
  void remove_waiter(WaitNode& node) override {
    std::lock_guard lock(mutex_);
    waiters_.erase(node);
  }

 private:
  friend class AsyncMutexGuard<T>;

  bool try_acquire() {
    std::lock_guard lock(mutex_);
    if (locked_) return false;
    locked_ = true;
    return true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    locked_ = false;
    // Every waiter re-checks; one wins, the rest park again. Waiters are few (a handful
    // of commands and macro tasks), so this stays simpler than a hand-off queue and
    // cannot lose a wake-up when a waiter gives up on cancellation.
    waiters_.notify_all();
  }

  std::mutex mutex_;
  WaitList waiters_;
  bool locked_ = false;
  T value_{};
};

}  // namespace vornic::runtime
