// Process-wide state created once, on first use.
//
// get_or_init() runs the initialiser in the first caller; callers arriving meanwhile wait
// for it, later ones see the value. get() only reads whether initialisation completed and
// never runs the initialiser, so producers can test "created yet?" cheaply.
#pragma once

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

namespace vornic::runtime {

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;
  ~OnceCell() {
    if (T* p = ptr_.load(std::memory_order_acquire)) p->~T();
  }

  // The value, or nullptr when not initialised yet.
  T* get() const { return ptr_.load(std::memory_order_acquire); }

  template <class Init>
  T& get_or_init(Init&& init) {
    if (T* p = get()) return *p;
    std::lock_guard lock(mutex_);
    if (T* p = ptr_.load(std::memory_order_relaxed)) return *p;
    T* p = ::new (static_cast<void*>(storage_)) T(std::forward<Init>(init)());
    ptr_.store(p, std::memory_order_release);
    return *p;
  }

 private:
  std::atomic<T*> ptr_{nullptr};
  std::mutex mutex_;
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace vornic::runtime
