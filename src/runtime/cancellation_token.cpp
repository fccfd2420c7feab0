#include "runtime/cancellation_token.h"

namespace vornic::runtime {
namespace detail {

void TokenState::cancel() {
  std::lock_guard lock(mutex_);
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  waiters_.notify_all();
}

void TokenState::add_waiter(WaitNode& node) {
  std::lock_guard lock(mutex_);
  waiters_.push(node);
}

void TokenState::remove_waiter(WaitNode& node) {
  std::lock_guard lock(mutex_);
  waiters_.erase(node);
}

}  // namespace detail

CancellationToken::CancellationToken() : state_(std::make_shared<detail::TokenState>()) {}

void CancellationToken::wait() const {
  if (is_cancelled()) return;
  Waiter waiter;
  WaitNode node(&waiter);
  state_->add_waiter(node);
  while (!is_cancelled()) waiter.park();
  state_->remove_waiter(node);
}

}  // namespace vornic::runtime
