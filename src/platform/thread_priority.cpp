#include "platform/thread_priority.h"

#include <memory>
#include <mutex>

namespace vornic::platform {

namespace {

std::mutex g_priority_mu;
// Kept for the whole process: an input thread may ask during the shut-down.
std::shared_ptr<const PriorityRequest>* g_priority_request = new std::shared_ptr<const PriorityRequest>();

std::shared_ptr<const PriorityRequest> current_request() {
  std::lock_guard lk(g_priority_mu);
  return *g_priority_request;
}

}  // namespace

void set_input_priority_request(PriorityRequest request) {
  auto next = request.raise ? std::make_shared<const PriorityRequest>(std::move(request)) : nullptr;
  std::lock_guard lk(g_priority_mu);
  *g_priority_request = std::move(next);
}

void raise_input_thread_priority(std::string_view thread_name) {
  if (const auto request = current_request()) request->raise(thread_name);
}

InputPriorityWhile::InputPriorityWhile(std::string_view thread_name) : request_(current_request()) {
  if (request_) request_->raise(thread_name);
}

InputPriorityWhile::~InputPriorityWhile() {
  if (request_ && request_->lower) request_->lower();
}

}  // namespace vornic::platform
