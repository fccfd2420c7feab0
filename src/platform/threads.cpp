#include "platform/threads.h"

#include <atomic>

#include "platform/sim/threads.h"

namespace vornic::platform {

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->detach();
    id_ = other.id_;
    impl_ = std::move(other.impl_);
  }
  return *this;
}

Thread::~Thread() {
  if (impl_) impl_->detach();
}

void Thread::join() {
  if (!impl_) return;
  impl_->join();
  impl_.reset();
}

void Thread::detach() {
  if (!impl_) return;
  impl_->detach();
  impl_.reset();
}

namespace {
std::atomic<Threads*> g_threads_backend{nullptr};
}

Threads& threads() {
  Threads* b = g_threads_backend.load(std::memory_order_acquire);
  return b ? *b : sim::threads();
}

void set_threads_backend(Threads* backend) { g_threads_backend.store(backend, std::memory_order_release); }

}  // namespace vornic::platform
