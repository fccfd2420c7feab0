// The application error that commands report to the interface, the general error with a
// chain of causes it is made from, and the named locks of the shared state.
//
// Locks emulate poisoning: a mutex holder or a writer whose scope is left by an exception
// (an unrecoverable failure) marks the lock poisoned for good. The helpers never fail on a
// poisoned lock: they log a warning naming the lock and hand out the data as it was left.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

namespace vornic {

// The text of a failure caught as an exception: its what(), or "unknown failure" for
// anything that is no std::exception.
std::string describe_exception(const std::exception_ptr& failure);

// A general error: a message and an optional chain of causes, outermost first.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The error's own text, without its causes.
  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  // The own text followed by each cause's text, each cause preceded by ": ".
  std::string chain() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// The error in which commands report failures. Making one from an error logs that error's
// whole chain (target "vornic::error"); the interface receives only the top-level message.
class AppError {
 public:
  static AppError from(Error error);
  static AppError from(std::string message) { return from(Error(std::move(message))); }

  const std::string& message() const { return message_; }
  const std::optional<Error>& source() const { return source_; }

  // The form in which the error reaches the interface: a JSON string of the message.
  nlohmann::json serialize() &&;

 private:
  AppError(std::string message, std::optional<Error> source)
      : message_(std::move(message)), source_(std::move(source)) {}

  std::string message_;
  std::optional<Error> source_;
};

template <class T>
class Mutex;
template <class T>
class MutexGuard;
template <class T>
class RwLock;
template <class T>
class ReadGuard;
template <class T>
class WriteGuard;

namespace detail {
void warn_poisoned_mutex(std::string_view name);
void warn_poisoned_rwlock(std::string_view name);

// Poisons `flag` if the guard's scope is being left by an exception thrown after it began.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(std::atomic<bool>& flag) : flag_(&flag), exceptions_(std::uncaught_exceptions()) {}
  PoisonOnUnwind(PoisonOnUnwind&& other) noexcept
      : flag_(std::exchange(other.flag_, nullptr)), exceptions_(other.exceptions_) {}
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(PoisonOnUnwind&&) = delete;
  ~PoisonOnUnwind() {
    if (flag_ && std::uncaught_exceptions() > exceptions_) flag_->store(true);
  }
  // The lock was released early: a later failure no longer happens while holding it.
  void disarm() { flag_ = nullptr; }

 private:
  std::atomic<bool>* flag_;
  int exceptions_;
};
}  // namespace detail

// A mutex owning its data; taken only through lock_or_recover.
template <class T>
class Mutex {
 public:
  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}
  // Moves the data (and the poison mark) of a lock that nobody holds or shares yet, so that
  // values holding locks can be built and then handed to their owner.
  Mutex(Mutex&& other) noexcept : poisoned_(other.poisoned_.load()), value_(std::move(other.value_)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  bool is_poisoned() const { return poisoned_.load(); }

 private:
  template <class U>
  friend class MutexGuard;
  template <class U>
  friend MutexGuard<U> lock_or_recover(Mutex<U>& mutex, std::string_view name);
  template <class U>
  friend std::optional<MutexGuard<U>> lock_unless_poisoned(Mutex<U>& mutex);

  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

template <class T>
class MutexGuard {
 public:
  T& operator*() const { return mutex_->value_; }
  T* operator->() const { return &mutex_->value_; }
  // Releases the lock before the guard's scope ends (the data is then out of reach).
  void unlock() {
    poison_.disarm();
    if (lock_.owns_lock()) lock_.unlock();
  }

 private:
  template <class U>
  friend MutexGuard<U> lock_or_recover(Mutex<U>& mutex, std::string_view name);
  template <class U>
  friend std::optional<MutexGuard<U>> lock_unless_poisoned(Mutex<U>& mutex);
  explicit MutexGuard(Mutex<T>& mutex) : mutex_(&mutex), lock_(mutex.mutex_), poison_(mutex.poisoned_) {}

  Mutex<T>* mutex_;
  std::unique_lock<std::mutex> lock_;
  // Declared last so it runs first on destruction, while the lock is still held.
  detail::PoisonOnUnwind poison_;
};

// A read-write lock owning its data; taken only through read_or_recover / write_or_recover.
template <class T>
class RwLock {
 public:
  RwLock() = default;
  explicit RwLock(T value) : value_(std::move(value)) {}
  // As for Mutex: only for a lock that nobody holds or shares yet.
  RwLock(RwLock&& other) noexcept : poisoned_(other.poisoned_.load()), value_(std::move(other.value_)) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  bool is_poisoned() const { return poisoned_.load(); }

 private:
  template <class U>
  friend class ReadGuard;
  template <class U>
  friend class WriteGuard;
  template <class U>
  friend ReadGuard<U> read_or_recover(RwLock<U>& lock, std::string_view name);
  template <class U>
  friend WriteGuard<U> write_or_recover(RwLock<U>& lock, std::string_view name);

  std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

// Readers never poison: they cannot have left the data half changed.
template <class T>
class ReadGuard {
 public:
  const T& operator*() const { return lock_->value_; }
  const T* operator->() const { return &lock_->value_; }
  void unlock() {
    if (guard_.owns_lock()) guard_.unlock();
  }

 private:
  template <class U>
  friend ReadGuard<U> read_or_recover(RwLock<U>& lock, std::string_view name);
  explicit ReadGuard(RwLock<T>& lock) : lock_(&lock), guard_(lock.mutex_) {}

  RwLock<T>* lock_;
  std::shared_lock<std::shared_mutex> guard_;
};

template <class T>
class WriteGuard {
 public:
  T& operator*() const { return lock_->value_; }
  T* operator->() const { return &lock_->value_; }
  void unlock() {
    poison_.disarm();
    if (guard_.owns_lock()) guard_.unlock();
  }

 private:
  template <class U>
  friend WriteGuard<U> write_or_recover(RwLock<U>& lock, std::string_view name);
  explicit WriteGuard(RwLock<T>& lock) : lock_(&lock), guard_(lock.mutex_), poison_(lock.poisoned_) {}

  RwLock<T>* lock_;
  std::unique_lock<std::shared_mutex> guard_;
  detail::PoisonOnUnwind poison_;
};

// Locks `mutex`, waiting as long as needed; warns "Mutex '<name>' was poisoned ..." when an
// earlier holder failed while holding it.
template <class T>
MutexGuard<T> lock_or_recover(Mutex<T>& mutex, std::string_view name) {
  MutexGuard<T> guard(mutex);
  if (mutex.poisoned_.load()) detail::warn_poisoned_mutex(name);
  return guard;
}

// Locks `mutex` without a warning; nothing (and the lock released) when an earlier holder
// poisoned it. For writers that would rather skip their change than build on the data.
template <class T>
std::optional<MutexGuard<T>> lock_unless_poisoned(Mutex<T>& mutex) {
  MutexGuard<T> guard(mutex);
  if (mutex.poisoned_.load()) {
    guard.unlock();
    return std::nullopt;
  }
  return std::optional<MutexGuard<T>>(std::move(guard));
}

// Takes `lock` for reading; warns "RwLock '<name>' was poisoned ..." when poisoned.
template <class T>
ReadGuard<T> read_or_recover(RwLock<T>& lock, std::string_view name) {
  ReadGuard<T> guard(lock);
  if (lock.poisoned_.load()) detail::warn_poisoned_rwlock(name);
  return guard;
}

// Takes `lock` for writing; warns as read_or_recover does.
template <class T>
WriteGuard<T> write_or_recover(RwLock<T>& lock, std::string_view name) {
  WriteGuard<T> guard(lock);
  if (lock.poisoned_.load()) detail::warn_poisoned_rwlock(name);
  return guard;
}

}  // namespace vornic
