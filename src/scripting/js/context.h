// One engine context of a script thread: its own context group (so its own heap and
// virtual machine), created, used and released on that thread only.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "runtime/cancellation_token.h"

namespace vornic::scripting::js {

// How much script CPU time may pass between two looks at the stop request.
inline constexpr std::chrono::milliseconds kStopCheckInterval{10};
// Looks at the stop between two measurements of the heap: reading it costs a few hundred
// microseconds, so measuring every 50 ms keeps the cost under one per cent.
inline constexpr unsigned kMemoryCheckEvery = 5;

// Built-ins captured when the context is made, before any script code runs, so that what
// native code throws and how it calls back does not depend on what a script reassigned.
struct Intrinsics {
  JSObjectRef type_error = nullptr;          // the TypeError constructor
  JSObjectRef function_prototype = nullptr;  // Function.prototype
  JSObjectRef function_call = nullptr;       // Function.prototype.call
  JSObjectRef function_bind = nullptr;       // Function.prototype.bind
  JSObjectRef has_own_property = nullptr;    // Object.prototype.hasOwnProperty
};

class Context {
 public:
  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  JSGlobalContextRef get() const { return ctx_; }
  JSContextGroupRef group() const { return group_; }
  JSObjectRef global() const { return JSContextGetGlobalObject(ctx_); }
  const Intrinsics& intrinsics() const { return intrinsics_; }

  // The Context that owns `ctx` (any context ref of its realm). Only on the context's own
  // thread, while it lives.
  static Context& of(JSContextRef ctx);

  // From now on, script code running in this context is terminated soon after `token` is
  // cancelled, also a loop that never calls back into us: the engine's execution time limit
  // asks every kStopCheckInterval of script CPU time. Call before any code runs, so that the
  // engine's compiled code carries the checks.
  // With a `memory_limit` (bytes, 0: none), the same looks also measure the engine heap of
  // this context's group every kMemoryCheckEvery looks; over the limit, the token is
  // cancelled and the code terminated, and memory_exceeded() says so.
  void terminate_on_cancel(runtime::CancellationToken token, std::size_t memory_limit = 0);
  // True once a stop has terminated script code; such an end is not the script's error.
  bool terminated_by_stop() const { return watch_ && watch_->terminated.load(std::memory_order_acquire); }
  // The heap's size in bytes when it was found over the memory limit; none while it was not.
  std::optional<std::size_t> memory_exceeded() const;
  // The engine heap of this context's group now: the bytes it holds from the system,
  // garbage not yet collected included.
  std::size_t heap_bytes() const;

  // Evaluates `source` as a classic script without a source name. The completion value is
  // dropped; false with `*exception` set when it failed to parse or threw.
  bool evaluate(std::string_view source, JSValueRef* exception) const;

  struct Watch {
    JSContextGroupRef group = nullptr;
    runtime::CancellationToken token;
    std::atomic<bool> terminated{false};
    std::size_t memory_limit = 0;
    unsigned looks = 0;
    std::size_t exceeded_at = 0;  // heap bytes when the limit was crossed; 0: not crossed
  };

 private:
  JSContextGroupRef group_ = nullptr;
  JSGlobalContextRef ctx_ = nullptr;
  std::unique_ptr<Watch> watch_;
  Intrinsics intrinsics_;
};

}  // namespace vornic::scripting::js
