// Events on their way to a page that takes them a batch at a time. A producer that emits
// faster than the page can take (a script logging in a loop) must neither grow the queue
// without bound nor hold up what else goes to the page: events of a name that has a drop
// policy give way once the queue is full, and the page is told how many it missed by one
// marker event in their place. Events without a policy are never dropped.
#pragma once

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

  std::size_t pending() const;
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
};

}  // namespace vornic::shell
