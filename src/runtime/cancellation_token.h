// Cancellation token: shared by every copy, cancelled once and for all.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/waiter.h"

namespace vornic::runtime {

namespace detail {
class TokenState final : public Waitable {
 public:
  void cancel();
  bool is_cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  void add_waiter(WaitNode& node) override;
  void remove_waiter(WaitNode& node) override;
  void on_cancel(std::function<void()> action);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  WaitList waiters_;
  std::vector<std::function<void()>> on_cancel_;
};
}  // namespace detail

class CancellationToken {
 public:
  // A new token, not cancelled.
  CancellationToken();

  // Another handle on the same token (copies share it too).
  CancellationToken clone() const { return *this; }
  // Cancels the token for every holder and wakes every wait that watches it.
  void cancel() const { state_->cancel(); }
  bool is_cancelled() const { return state_->is_cancelled(); }
  // Blocks until the token is cancelled.
  void wait() const;
  // Runs `action` as a task of the worker pool once the token is cancelled (at once when it
  // already is), outside whatever the canceller holds. Unlike a task that waits for the
  // token, it holds no worker meanwhile: a hundred scripts do not mean a hundred threads.
  void on_cancel(std::function<void()> action) const { state_->on_cancel(std::move(action)); }

  // Two handles on the same token.
  bool same_as(const CancellationToken& other) const { return state_ == other.state_; }

  detail::TokenState& state() const { return *state_; }

 private:
  std::shared_ptr<detail::TokenState> state_;
};

}  // namespace vornic::runtime
