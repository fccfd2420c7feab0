// The one blocking primitive every runtime wait is built on.
//
// A waiting thread owns a Waiter on its stack and links one WaitNode per source it
// waits on (a channel, a token, a lock, a clock) into that source's WaitList. A source
// notifies every linked waiter when its state changes; the waiter then re-checks all of
// its sources. Nodes are intrusive so registering and notifying never allocate, which
// lets a send from inside a hook procedure stay allocation-free.
//
// Lifetime rule: a waiter unlinks each of its nodes (under the source's lock) before it
// goes away, and sources notify only while holding that same lock, so a source never
// touches a waiter that has already returned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vornic::runtime {

using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Waiter {
 public:
  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Wakes the owner (or makes its next park return at once).
  void notify();
  // Blocks until notified; consumes the notification.
  void park();
  // Blocks until notified or the real steady clock reaches `deadline`.
  // Returns true when notified.
  bool park_until_real(TimePoint deadline);
  // The same, but the pool does not count this thread as blocked meanwhile: for the first
  // stretch of a wait that ends soon by its nature (a lock whose holder is running).
  bool park_briefly_until_real(TimePoint deadline);

 private:
  bool park_real(TimePoint deadline);

  std::mutex mutex_;
  std::condition_variable cv_;
  bool notified_ = false;
};

struct WaitNode {
  explicit WaitNode(Waiter* w = nullptr) : waiter(w) {}
  Waiter* waiter;
  TimePoint deadline{};  // used by clocks
  WaitNode* prev = nullptr;
  WaitNode* next = nullptr;
  bool linked = false;
};

// Intrusive list of waiting nodes. Not synchronised: the owning source guards it.
class WaitList {
 public:
  void push(WaitNode& node);
  // Unlinks `node` if it is still linked.
  void erase(WaitNode& node);
  void notify_all();
  bool empty() const { return head_ == nullptr; }
  std::size_t size() const { return size_; }
  template <class Pred>
  bool any_of(Pred pred) const {
    for (const WaitNode* n = head_; n != nullptr; n = n->next)
      if (pred(*n)) return true;
    return false;
  }
  // Unlinks and notifies every node for which pred(node) holds.
  template <class Pred>
  void notify_and_unlink_if(Pred pred) {
    for (WaitNode* n = head_; n != nullptr;) {
      WaitNode* next = n->next;
      if (pred(*n)) {
        erase(*n);
        n->waiter->notify();
      }
      n = next;
    }
  }

 private:
  WaitNode* head_ = nullptr;
  WaitNode* tail_ = nullptr;
  std::size_t size_ = 0;
};

// Something a waiter can link into: implemented by channels, tokens and locks.
class Waitable {
 public:
  virtual void add_waiter(WaitNode& node) = 0;
  virtual void remove_waiter(WaitNode& node) = 0;

 protected:
  ~Waitable() = default;
};

// Marks the calling thread as blocked for the worker pool while alive, so the pool can
// start another worker instead of letting queued tasks starve. Cheap on other threads.
class BlockingScope {
 public:
  BlockingScope();
  ~BlockingScope();
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

 private:
  bool counted_;
};

}  // namespace vornic::runtime
