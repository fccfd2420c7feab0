#include "scripting/js/context.h"

#include "scripting/js/string.h"

// Exported by the library but declared only in its private headers.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback, void* context);
JS_EXPORT void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);
}

namespace vornic::scripting::js {

namespace {

constexpr double kLimitSeconds = std::chrono::duration<double>(kStopCheckInterval).count();

bool should_terminate(JSContextRef, void* data) {
  auto* watch = static_cast<Context::Watch*>(data);
  if (watch->token.is_cancelled()) {
    watch->terminated.store(true, std::memory_order_release);
    return true;
  }
  // Not stopped: arm the next look, so that a long computation keeps being watched.
  JSContextGroupSetExecutionTimeLimit(watch->group, kLimitSeconds, should_terminate, watch);
  return false;
}

}  // namespace

Context::Context() : group_(JSContextGroupCreate()), ctx_(JSGlobalContextCreateInGroup(group_, nullptr)) {}

Context::~Context() {
  if (watch_) JSContextGroupClearExecutionTimeLimit(group_);
  JSGlobalContextRelease(ctx_);
  JSContextGroupRelease(group_);
}

void Context::terminate_on_cancel(runtime::CancellationToken token) {
  watch_ = std::make_unique<Watch>();
  watch_->group = group_;
  watch_->token = std::move(token);
  JSContextGroupSetExecutionTimeLimit(group_, kLimitSeconds, should_terminate, watch_.get());
}

bool Context::evaluate(std::string_view source, JSValueRef* exception) const {
  String script(source);
  *exception = nullptr;
  JSValueRef result = JSEvaluateScript(ctx_, script.get(), nullptr, nullptr, 1, exception);
  return result != nullptr && *exception == nullptr;
}

}  // namespace vornic::scripting::js
