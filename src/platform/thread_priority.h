// The threads a key crosses on its way in ask to run ahead of the desktop's other work, as
// the system's own input threads do on Windows. A backend puts the asking in place (on Linux,
// RealtimeKit over D-Bus); without one, and where the desktop says no, the threads run at the
// normal priority and nothing else changes.
#pragma once

#include <functional>
#include <string_view>

namespace vornic::platform {

// Called on the thread that asks, with the name it gives itself; must not wait for an answer.
using PriorityRequest = std::function<void(std::string_view thread_name)>;

// Set once at start, before the input threads run; empty: no asking.
void set_input_priority_request(PriorityRequest request);

// Called by a thread of the input path on itself, once, when it starts.
void raise_input_thread_priority(std::string_view thread_name);

}  // namespace vornic::platform
