// An unbounded first-in first-out queue with many senders and one receiver, for the queues
// that feed a script thread (its events, its panel actions). A producer never blocks on a
// busy script; each side learns when the other has gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/result.h"

namespace vornic::scripting {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Receiver;

// Copies are further senders; the receiver sees the channel disconnected once every sender
// is gone.
template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Fails once the receiver has been dropped; the item is then dropped too.
  Status send(T item) const {
    if (!state_) return err("sending on a closed channel");
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return err("sending on a closed channel");
      state_->items.push_back(std::move(item));
    }
    state_->ready.notify_one();
    return {};
  }

  void reset() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

enum class ReceiveStatus { Item, Empty, TimedOut, Disconnected };

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next item without waiting; Empty or Disconnected (queue drained, no sender left).
  ReceiveStatus try_receive(T& out) {
    std::lock_guard lock(state_->mutex);
    return take(out);
  }

  // Waits up to `timeout` for the next item; `timeout` of nullopt waits without a limit.
  ReceiveStatus receive(T& out, std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt) {
    std::unique_lock lock(state_->mutex);
    auto has_news = [&] { return !state_->items.empty() || state_->senders == 0; };
    if (timeout) {
      if (!state_->ready.wait_for(lock, *timeout, has_news)) return ReceiveStatus::TimedOut;
    } else {
      state_->ready.wait(lock, has_news);
    }
    return take(out);
  }

  // Drops the receiving side: later sends fail and queued items are dropped.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
    }
    state_.reset();
  }

 private:
  ReceiveStatus take(T& out) {
    if (!state_->items.empty()) {
      out = std::move(state_->items.front());
      state_->items.pop_front();
      return ReceiveStatus::Item;
    }
    return state_->senders == 0 ? ReceiveStatus::Disconnected : ReceiveStatus::Empty;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace vornic::scripting
