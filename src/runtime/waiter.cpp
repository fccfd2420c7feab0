#include "runtime/waiter.h"

#include <algorithm>

namespace vornic::runtime {

void Waiter::notify() {
  {
    std::lock_guard lock(mutex_);
    notified_ = true;
  }
  // Safe after unlocking: the owner cannot return before it has unlinked from the
  // source whose lock the notifier still holds.
  cv_.notify_one();
}

void Waiter::park() {
  BlockingScope blocking;
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return notified_; });
  notified_ = false;
}

bool Waiter::park_until_real(TimePoint deadline) {
  BlockingScope blocking;
  return park_real(deadline);
}

bool Waiter::park_briefly_until_real(TimePoint deadline) { return park_real(deadline); }

bool Waiter::park_real(TimePoint deadline) {
  std::unique_lock lock(mutex_);
  // Far deadlines are waited in slices: some condition-variable implementations
  // overflow when converting a steady deadline near the end of its range.
  constexpr auto slice = std::chrono::hours(1);
  for (;;) {
    if (notified_) break;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    auto until = (deadline - now > slice) ? now + slice : deadline;
    cv_.wait_until(lock, until, [&] { return notified_; });
  }
  bool was = notified_;
  notified_ = false;
  return was;
}

void WaitList::push(WaitNode& node) {
  if (node.linked) return;
  node.prev = tail_;
  node.next = nullptr;
  if (tail_ != nullptr) {
    tail_->next = &node;
  } else {
    head_ = &node;
  }
  tail_ = &node;
  node.linked = true;
  ++size_;
}

void WaitList::erase(WaitNode& node) {
  if (!node.linked) return;
  if (node.prev != nullptr) {
    node.prev->next = node.next;
  } else {
    head_ = node.next;
  }
  if (node.next != nullptr) {
    node.next->prev = node.prev;
  } else {
    tail_ = node.prev;
  }
  node.prev = node.next = nullptr;
  node.linked = false;
  --size_;
}

void WaitList::notify_all() {
  for (WaitNode* n = head_; n != nullptr; n = n->next) n->waiter->notify();
}

}  // namespace vornic::runtime
