// Events on their way to a page that takes them a batch at a time. A producer that emits
// faster than the page can take (a script logging in a loop) must neither grow the queue
// without bound nor hold up what else goes to the page: events of a name that has a drop
// policy give way once the queue is full, and the page is told how many it missed by one
// marker event in their place. Events without a policy are never dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vornic::shell {

struct QueuedEvent {
  std::string label;  // empty: every window
  std::string event;
  std::string payload;  // JSON text
};

// How the events of one name give way: the group a dropped event is counted in (one marker
// per group and streak of drops), and the payload of the marker for `dropped` events.
struct DropPolicy {
  std::function<std::string(std::string_view payload)> group;
  std::function<std::string(std::string_view group, std::uint64_t dropped)> marker;
};

class EventBatcher {
 public:
  struct Limits {
    std::size_t max_pending = 2000;            // events waiting, before droppable ones give way
    std::size_t max_pending_bytes = 4u << 20;  // their payloads' bytes, likewise
    std::size_t max_batch = 500;               // events handed over at once
    std::size_t max_batch_bytes = 1u << 20;    // their payloads' bytes (one event at least)
  };

  EventBatcher() : EventBatcher(Limits{}) {}
  explicit EventBatcher(Limits limits) : limits_(limits) {}

  void set_drop_policy(const std::string& event, DropPolicy policy);

  // Queues the event (or counts it as dropped). True when the caller must arrange a
  // take_batch: nothing was waiting for one.
  bool push(QueuedEvent event);
  // The oldest waiting events, in order, markers in the place of dropped ones. Empty when
  // nothing waits; the next push then asks for a take again.
  std::vector<QueuedEvent> take_batch();

  // For a producer that can wait instead of flooding (a script logging in a loop): returns
  // true once an event of `bytes` fits in the queue, or at once when it fits already or
  // `event` is never dropped; false at `deadline` or when `stop()` holds, and at once while
  // the page has taken nothing since such a wait gave up (a page that stopped taking does
  // not slow its producers down). `stop` is asked at least every few milliseconds.
  bool wait_for_room(std::string_view event, std::size_t bytes, std::chrono::steady_clock::time_point deadline,
                     const std::function<bool()>& stop);

  std::size_t pending() const;
  // Producers in wait_for_room now.
  std::size_t waiting_for_room() const;
  std::uint64_t dropped() const;

 private:
  struct Item {
    QueuedEvent event;
    std::shared_ptr<std::uint64_t> dropped;  // set for a marker: how many it stands for
    std::string group;
  };

  Limits limits_;
  mutable std::mutex mutex_;
  std::map<std::string, DropPolicy, std::less<>> policies_;
  std::deque<Item> queue_;
  std::size_t queued_bytes_ = 0;
  // The open marker of each group that is dropping now, by event name and group.
  std::map<std::pair<std::string, std::string>, std::shared_ptr<std::uint64_t>> open_markers_;
  std::uint64_t dropped_total_ = 0;
  bool take_wanted_ = false;
  bool has_room(std::size_t bytes) const {
    return queue_.size() < limits_.max_pending && queued_bytes_ + bytes <= limits_.max_pending_bytes;
  }
  std::condition_variable room_;
  std::size_t room_waiters_ = 0;
  std::uint64_t takes_ = 1;       // batches taken so far, from 1
  std::uint64_t gave_up_at_ = 0;  // the value of takes_ when a wait for room last gave up
};

}  // namespace vornic::shell
