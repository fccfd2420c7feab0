// Cancellation token: shared by every copy, cancelled once and for all.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "runtime/waiter.h"

namespace vornic::runtime {

namespace detail {
class TokenState final : public Waitable {
 public:
  void cancel();
  bool is_cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  void add_waiter(WaitNode& node) override;
  void remove_waiter(WaitNode& node) override;

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  WaitList waiters_;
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

  // Two handles on the same token.
  bool same_as(const CancellationToken& other) const { return state_ == other.state_; }

  detail::TokenState& state() const { return *state_; }

 private:
  std::shared_ptr<detail::TokenState> state_;
};

}  // namespace vornic::runtime
