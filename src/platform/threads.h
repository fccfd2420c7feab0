// Threads and their message queues: the facility the core's own threads ("input-hooks",
// "window-tracker", ...) are built on. A thread's queue receives posted messages; hook
// procedures and window-event callbacks installed by a thread are called on it only while
// it waits for messages (get_message, peek_message).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/types.h"

namespace vornic::platform {

// Message numbers used with thread queues.
inline constexpr std::uint32_t WM_NULL = 0x0000;
inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_USER = 0x0400;
inline constexpr std::uint32_t WM_APP = 0x8000;

struct Message {
  WindowHandle window;  // null for a thread message
  std::uint32_t message = WM_NULL;
  WParam wparam = 0;
  LParam lparam = 0;
  std::uint32_t time = 0;
};

struct ThreadOptions {
  std::string name;
  std::size_t stack_size = 0;  // bytes; 0 = the platform's default
};

// A started thread. Dropping a joinable Thread detaches it.
class Thread {
 public:
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual void join() = 0;
    virtual void detach() = 0;
  };

  Thread() = default;
  Thread(ThreadId id, std::unique_ptr<Impl> impl) : id_(id), impl_(std::move(impl)) {}
  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&& other) noexcept;
  ~Thread();

  ThreadId id() const { return id_; }
  bool joinable() const { return impl_ != nullptr; }
  void join();
  void detach();

 private:
  ThreadId id_ = 0;
  std::unique_ptr<Impl> impl_;
};

class Threads {
 public:
  virtual ~Threads() = default;

  virtual ThreadId current_thread_id() = 0;
  // Name given at spawn ("" for threads the platform did not start).
  virtual std::string current_thread_name() = 0;

  // Starts `body` on a new thread. Fails with the system's text when the thread cannot be
  // created. The new thread's id, and its message queue, exist as soon as this returns.
  virtual Result<Thread> spawn(ThreadOptions options, std::function<void()> body) = 0;

  // Queues a message for a thread; false (last error kInvalidThreadId) when there is no
  // such live thread.
  virtual bool post_thread_message(ThreadId thread, std::uint32_t message, WParam wparam, LParam lparam) = 0;

  // Waits for the next posted message of the calling thread. Returns 0 for WM_QUIT, a
  // positive value for any other message, -1 on error.
  virtual int get_message(Message& out) = 0;
  // Takes (remove) or looks at the next message without waiting; false when none.
  virtual bool peek_message(Message& out, bool remove) = 0;
  virtual bool translate_message(const Message& message) = 0;
  // Hands a window message to the window's procedure; returns its result.
  virtual LResult dispatch_message(const Message& message) = 0;
};

// The active backend (the simulated one unless replaced).
Threads& threads();
// Replaces the backend; nullptr restores the default. Not for use while threads run.
void set_threads_backend(Threads* backend);

}  // namespace vornic::platform
