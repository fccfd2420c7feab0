/*
 * Holds events between producers and a consumer that takes them in batches, with the changing
 * state guarded by one mutex. push queues an event or, when the queue is full and the name has a
 * policy, counts it in a marker; take_batch empties the queue from the front and fills in marker
 * payloads. Once push returns true, takes have to go on until a batch comes back empty, since that
 * is what makes push ask again. wait_for_room lets a producer sleep until takes free space.
 */
#include "shell/event_batcher.h"

#include <algorithm>
#include <utility>

namespace vornic::shell {

void EventBatcher::set_drop_policy(const std::string& event, DropPolicy policy) {
  std::lock_guard lock(mutex_);
  policies_[event] = std::move(policy);
}

bool EventBatcher::push(QueuedEvent event) {
  std::lock_guard lock(mutex_);
  const bool full =
      queue_.size() >= limits_.max_pending || queued_bytes_ + event.payload.size() > limits_.max_pending_bytes;
  auto policy = full ? policies_.find(event.event) : policies_.end();
  if (policy != policies_.end() && policy->second.group && policy->second.marker) {
    ++dropped_total_;
    // Runs with the mutex held, as do marker and stop, so none of them may call back into this
    // object.
    std::string group = policy->second.group(event.payload);
    auto key = std::make_pair(event.event, group);
    if (auto open = open_markers_.find(key); open != open_markers_.end()) {
      // The count is shared with the marker still in the queue, so neither a new entry nor a new
      // take is needed.
      ++*open->second;
      return false;
    }
    // The first of a streak: a marker takes the event's place, beyond the bound by one.
    auto count = std::make_shared<std::uint64_t>(1);
    open_markers_.emplace(std::move(key), count);
    // The marker's payload stays empty until it is taken and is left out of queued_bytes_, which
    // is why take_batch subtracts nothing for it.
    queue_.push_back(Item{QueuedEvent{std::move(event.label), std::move(event.event), {}}, count, std::move(group)});
  } else {
    queued_bytes_ += event.payload.size();
    queue_.push_back(Item{std::move(event), nullptr, {}});
  }
  return !std::exchange(take_wanted_, true);
}

std::vector<QueuedEvent> EventBatcher::take_batch() {
  std::vector<QueuedEvent> out;
  std::lock_guard lock(mutex_);
  std::size_t bytes = 0;
  while (!queue_.empty() && out.size() < limits_.max_batch) {
    Item& item = queue_.front();
    // An oversized event still goes out as the first of a batch, otherwise it would block the
    // queue for good.
    if (!out.empty() && bytes + item.event.payload.size() > limits_.max_batch_bytes) break;
    if (item.dropped) {
      // Closed here: later drops of its group start a new marker after the events that follow.
      open_markers_.erase(std::make_pair(item.event.event, item.group));
      const auto& policy = policies_.at(item.event.event);
      item.event.payload = policy.marker(item.group, *item.dropped);
    } else {
      queued_bytes_ -= item.event.payload.size();
    }
    bytes += item.event.payload.size();
    out.push_back(std::move(item.event));
    queue_.pop_front();
  }
  if (out.empty()) {
    take_wanted_ = false;
  } else {
    ++takes_;
    if (room_waiters_ > 0) room_.notify_all();
  }
  return out;
}

bool EventBatcher::wait_for_room(std::string_view event, std::size_t bytes,
                                 std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stop) {
  // How often a waiting producer looks at its stop.
  constexpr std::chrono::milliseconds kStopPoll{10};
  std::unique_lock lock(mutex_);
  if (has_room(bytes) || policies_.find(event) == policies_.end()) return true;
  if (gave_up_at_ == takes_) return false;
  const std::uint64_t since = takes_;
  ++room_waiters_;
  bool fits = false;
  for (;;) {
    if (has_room(bytes)) {
      fits = true;
      break;
    }
    if (stop && stop()) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      // A timeout is remembered only if no batch was taken during the wait; later waits that find
      // no room then fail at once until takes_ moves on.
      if (takes_ == since) gave_up_at_ = since;
      break;
    }
    room_.wait_until(lock, std::min(deadline, now + kStopPoll));
  }
  --room_waiters_;
  return fits;
}

std::size_t EventBatcher::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::size_t EventBatcher::waiting_for_room() const {
  std::lock_guard lock(mutex_);
  return room_waiters_;
}

std::uint64_t EventBatcher::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_total_;
}

}  // namespace vornic::shell
