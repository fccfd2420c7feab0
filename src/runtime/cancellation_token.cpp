#include "runtime/cancellation_token.h"

#include "runtime/task.h"

namespace vornic::runtime {
namespace detail {

void TokenState::cancel() {
  std::vector<std::function<void()>> actions;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    waiters_.notify_all();
    actions.swap(on_cancel_);
  }
  for (auto& action : actions) (void)spawn(std::move(action));
}

void TokenState::on_cancel(std::function<void()> action) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled_.load(std::memory_order_relaxed)) {
      on_cancel_.push_back(std::move(action));
      return;
    }
  }
  (void)spawn(std::move(action));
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
