// Bounded broadcast channel: every receiver sees every message sent after it subscribed.
//
// One ring buffer of `capacity` messages and one read position per receiver (no queue
// per subscriber). A send never blocks: it overwrites the oldest message when the ring
// is full. A receiver that fell behind is told how many messages it lost (Lagged(n)) and
// goes on from the oldest message still held. Once every sender is gone a receiver gets
// the messages still held for it, then Closed.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "runtime/cancellation_token.h"
#include "runtime/wait.h"
#include "runtime/waiter.h"

namespace vornic::runtime::broadcast {

enum class RecvStatus {
  Message,    // value() holds the next message
  Lagged,     // lagged_count() messages were overwritten unread; the next receive goes on
  Closed,     // no sender remains and nothing is left to read
  Empty,      // try_recv only: nothing to read yet
  Cancelled,  // the token of the wait was cancelled
};

template <class T>
class RecvResult {
 public:
  static RecvResult message(T v) { return RecvResult(std::move(v)); }
  static RecvResult lagged(std::uint64_t n) { return RecvResult(RecvStatus::Lagged, n); }
  static RecvResult closed() { return RecvResult(RecvStatus::Closed, 0); }
  static RecvResult empty() { return RecvResult(RecvStatus::Empty, 0); }
  static RecvResult cancelled() { return RecvResult(RecvStatus::Cancelled, 0); }

  RecvStatus status() const { return status_; }
  bool is_message() const { return status_ == RecvStatus::Message; }
  bool is_lagged() const { return status_ == RecvStatus::Lagged; }
  bool is_closed() const { return status_ == RecvStatus::Closed; }
  bool is_empty() const { return status_ == RecvStatus::Empty; }
  bool is_cancelled() const { return status_ == RecvStatus::Cancelled; }
  explicit operator bool() const { return is_message(); }

  // Only for a Message (throws std::bad_optional_access otherwise).
  T& value() & { return value_.value(); }
  const T& value() const& { return value_.value(); }
  T&& value() && { return std::move(value_).value(); }
  // The number of lost messages for Lagged, else 0.
  std::uint64_t lagged_count() const { return lagged_; }

 private:
  explicit RecvResult(T v) : status_(RecvStatus::Message), value_(std::in_place, std::move(v)) {}
  RecvResult(RecvStatus s, std::uint64_t n) : status_(s), lagged_(n) {}
  RecvStatus status_;
  std::optional<T> value_;
  std::uint64_t lagged_ = 0;
};

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity);

namespace detail {

template <class T>
class Shared final : public Waitable {
 public:
  explicit Shared(std::size_t capacity) : ring(capacity) {}

  void add_waiter(WaitNode& node) override {
    std::lock_guard lock(mutex);
    waiters.push(node);
  }
  void remove_waiter(WaitNode& node) override {
    std::lock_guard lock(mutex);
    waiters.erase(node);
  }

  std::uint64_t oldest_locked() const {
    const std::uint64_t cap = ring.size();
    return tail > cap ? tail - cap : 0;
  }

  std::mutex mutex;
  std::vector<std::optional<T>> ring;
  std::uint64_t tail = 0;  // sequence number of the next message to write
  std::size_t senders = 0;
  std::size_t receivers = 0;
  WaitList waiters;
};

}  // namespace detail

template <class T>
class Receiver {
 public:
  // A receiver of no channel: every receive reports Closed.
  Receiver() = default;
  Receiver(const Receiver& other) { copy_from(other); }
  Receiver(Receiver&& other) noexcept : s_(std::move(other.s_)), next_(other.next_) {}
  Receiver& operator=(const Receiver& other) {
    if (this != &other) {
      release();
      copy_from(other);
    }
    return *this;
  }
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      s_ = std::move(other.s_);
      next_ = other.next_;
    }
    return *this;
  }
  ~Receiver() { release(); }

  // Never waits: a message, Lagged, Closed or Empty.
  RecvResult<T> try_recv() {
    if (!s_) return RecvResult<T>::closed();
    std::lock_guard lock(s_->mutex);
    return take_locked();
  }

  // Waits for a message, Lagged or Closed.
  RecvResult<T> recv() {
    auto r = try_recv();
    if (!r.is_empty()) return r;
    std::optional<RecvResult<T>> out;
    std::array<Waitable*, 1> sources{s_.get()};
    runtime::detail::block_until(
        sources,
        [&] {
          out.emplace(try_recv());
          return !out->is_empty();
        },
        nullptr, nullptr);
    return std::move(*out);
  }

  // As recv(), or Cancelled once `token` is cancelled (checked first).
  RecvResult<T> recv(const CancellationToken& token) {
    if (token.is_cancelled()) return RecvResult<T>::cancelled();
    auto r = try_recv();
    if (!r.is_empty()) return r;
    std::optional<RecvResult<T>> out;
    std::array<Waitable*, 2> sources{&token.state(), s_.get()};
    runtime::detail::block_until(
        sources,
        [&] {
          if (token.is_cancelled()) {
            out.emplace(RecvResult<T>::cancelled());
            return true;
          }
          out.emplace(try_recv());
          return !out->is_empty();
        },
        nullptr, nullptr);
    return std::move(*out);
  }

  // A new receiver of the same channel that sees only what is sent from now on.
  Receiver resubscribe() const {
    Receiver r;
    if (!s_) return r;
    std::lock_guard lock(s_->mutex);
    r.s_ = s_;
    r.next_ = s_->tail;
    ++s_->receivers;
    return r;
  }

  std::size_t capacity() const { return s_ ? s_->ring.size() : 0; }
  // Messages held for this receiver now (lost ones not counted).
  std::size_t len() const {
    if (!s_) return 0;
    std::lock_guard lock(s_->mutex);
    std::uint64_t from = std::max(next_, s_->oldest_locked());
    return static_cast<std::size_t>(s_->tail - from);
  }

  // For select: the channel this receiver waits on (null for a receiver of no channel).
  Waitable* waitable() const { return s_.get(); }

 private:
  friend class Sender<T>;
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t);

  RecvResult<T> take_locked() {
    if (next_ < s_->tail) {
      const std::uint64_t oldest = s_->oldest_locked();
      if (next_ < oldest) {
        const std::uint64_t lost = oldest - next_;
        next_ = oldest;
        return RecvResult<T>::lagged(lost);
      }
      const auto& slot = s_->ring[static_cast<std::size_t>(next_ % s_->ring.size())];
      ++next_;
      return RecvResult<T>::message(*slot);
    }
    if (s_->senders == 0) return RecvResult<T>::closed();
    return RecvResult<T>::empty();
  }

  void copy_from(const Receiver& other) {
    s_ = other.s_;
    next_ = other.next_;
    if (s_) {
      std::lock_guard lock(s_->mutex);
      ++s_->receivers;
    }
  }

  void release() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mutex);
      --s_->receivers;
    }
    s_.reset();
  }

  std::shared_ptr<detail::Shared<T>> s_;
  std::uint64_t next_ = 0;
};

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : s_(other.s_) { retain(); }
  Sender(Sender&& other) noexcept : s_(std::move(other.s_)) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      release();
      s_ = other.s_;
      retain();
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      s_ = std::move(other.s_);
    }
    return *this;
  }
  ~Sender() { release(); }

  Sender clone() const { return *this; }

  // Never waits. Returns the number of receivers that will see the message; 0 means
  // nobody was subscribed and the message was dropped.
  std::size_t send(T message) const {
    if (!s_) return 0;
    std::size_t receivers;
    {
      std::lock_guard lock(s_->mutex);
      receivers = s_->receivers;
      if (receivers == 0) return 0;
      auto& slot = s_->ring[static_cast<std::size_t>(s_->tail % s_->ring.size())];
      if (slot) {
        // The overwritten message leaves in `message` and is released after unlocking.
        using std::swap;
        swap(*slot, message);
      } else {
        slot.emplace(std::move(message));
      }
      ++s_->tail;
      s_->waiters.notify_all();
    }
    return receivers;
  }

  // A new receiver that sees every message sent from now on.
  Receiver<T> subscribe() const {
    Receiver<T> r;
    if (!s_) return r;
    std::lock_guard lock(s_->mutex);
    r.s_ = s_;
    r.next_ = s_->tail;
    ++s_->receivers;
    return r;
  }

  std::size_t receiver_count() const {
    if (!s_) return 0;
    std::lock_guard lock(s_->mutex);
    return s_->receivers;
  }
  std::size_t capacity() const { return s_ ? s_->ring.size() : 0; }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t);

  void retain() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  void release() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mutex);
      if (--s_->senders == 0) s_->waiters.notify_all();
    }
    s_.reset();
  }

  std::shared_ptr<detail::Shared<T>> s_;
};

// A channel holding the last `capacity` messages (capacity >= 1), with its first sender
// and receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  if (capacity == 0) throw std::invalid_argument("broadcast channel capacity must be at least 1");
  auto shared = std::make_shared<detail::Shared<T>>(capacity);
  shared->senders = 1;
  shared->receivers = 1;
  Sender<T> tx;
  tx.s_ = shared;
  Receiver<T> rx;
  rx.s_ = std::move(shared);
  return {std::move(tx), std::move(rx)};
}

}  // namespace vornic::runtime::broadcast
