// The threads a key crosses on its way in ask to run ahead of the desktop's other work, as
// the system's own input threads do on Windows. A backend puts the asking in place (on Linux,
// RealtimeKit over D-Bus); without one, and where the desktop says no, the threads run at the
// normal priority and nothing else changes.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace vornic::platform {

// What a backend does for a thread that asks, always on that thread. `raise` is given the
// name the thread gives itself and must not wait for an answer; `lower` puts the thread back
// to the priority it had, also when the answer to its raise is still to come, so that a
// late grant never lands on a thread that has moved on to other work.
struct PriorityRequest {
  std::function<void(std::string_view thread_name)> raise;
  std::function<void()> lower;
};

// Set once at start, before the input threads run; empty: no asking.
void set_input_priority_request(PriorityRequest request);

// Called by a thread of the input path on itself, once, when it starts.
void raise_input_thread_priority(std::string_view thread_name);

// For a thread that is on the input path only for a while: a pool worker while it runs an
// input dispatcher, which would otherwise wait behind every busy process for its turn with
// the key in hand. Raised when made, back to the priority it had when it goes, on the same
// thread, with the request that raised it.
class InputPriorityWhile {
 public:
  explicit InputPriorityWhile(std::string_view thread_name);
  ~InputPriorityWhile();
  InputPriorityWhile(const InputPriorityWhile&) = delete;
  InputPriorityWhile& operator=(const InputPriorityWhile&) = delete;

 private:
  std::shared_ptr<const PriorityRequest> request_;
};

}  // namespace vornic::platform
