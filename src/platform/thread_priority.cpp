#include "platform/thread_priority.h"

#include <memory>
#include <mutex>

namespace vornic::platform {

namespace {

std::mutex g_priority_mu;
// Kept for the whole process: an input thread may ask during the shut-down.
std::shared_ptr<const PriorityRequest>* g_priority_request = new std::shared_ptr<const PriorityRequest>();

}  // namespace

void set_input_priority_request(PriorityRequest request) {
  auto next = request ? std::make_shared<const PriorityRequest>(std::move(request)) : nullptr;
  std::lock_guard lk(g_priority_mu);
  *g_priority_request = std::move(next);
}

void raise_input_thread_priority(std::string_view thread_name) {
  std::shared_ptr<const PriorityRequest> request;
  {
    std::lock_guard lk(g_priority_mu);
    request = *g_priority_request;
  }
  if (request) (*request)(thread_name);
}

}  // namespace vornic::platform
