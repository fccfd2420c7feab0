#include "scripting/js/context.h"

#include <cstdlib>
#include <vector>

#include "scripting/js/error_text.h"
#include "scripting/js/string.h"

// Exported by the library but declared only in its private headers.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback, void* context);
JS_EXPORT void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);
// An object of the heap's figures (heapSize, heapCapacity, extraMemorySize, ...) of the
// context's virtual machine, that is of its context group.
JS_EXPORT JSObjectRef JSGetMemoryUsageStatistics(JSContextRef ctx);
// Public, but declared in a GLib header we do not otherwise need (gboolean is an int).
JS_EXPORT int jsc_options_set_boolean(const char* option, int value);
}

namespace vornic::scripting::js {

namespace {

// Every look at the stop request below fires an engine trap. The default traps signal the
// thread and throw away the optimised code on its stack, so a long computation looked at
// every kStopCheckInterval never stays optimised (about a fifth slower); polling traps let
// optimised loops test a flag instead. Engine options can only be set before its first
// virtual machine exists (later it crashes), so this runs as the program loads.
[[maybe_unused]] const bool polling_traps = jsc_options_set_boolean("usePollingTraps", 1) != 0;

constexpr double kLimitSeconds = std::chrono::duration<double>(kStopCheckInterval).count();

std::size_t heap_capacity(JSContextRef ctx) {
  JSObjectRef stats = JSGetMemoryUsageStatistics(ctx);
  if (stats == nullptr) return 0;
  String key("heapCapacity");
  JSValueRef ignored = nullptr;
  const double bytes = JSValueToNumber(ctx, JSObjectGetProperty(ctx, stats, key.get(), &ignored), &ignored);
  return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

bool should_terminate(JSContextRef ctx, void* data) {
  auto* watch = static_cast<Context::Watch*>(data);
  if (watch->memory_limit != 0 && watch->exceeded_at == 0 && ++watch->looks % kMemoryCheckEvery == 0) {
    if (const std::size_t heap = heap_capacity(ctx); heap > watch->memory_limit) {
      watch->exceeded_at = heap;
      watch->token.cancel();  // the whole run ends, not only the code that runs now
    }
  }
  // Armed again either way: a long computation keeps being watched, and a termination that
  // an engine call inside one of our functions caught (and so ended only that call) is
  // thrown again at the next look instead of letting the stopped script run on.
  JSContextGroupSetExecutionTimeLimit(watch->group, kLimitSeconds, should_terminate, watch);
  if (watch->token.is_cancelled()) {
    watch->terminated.store(true, std::memory_order_release);
    return true;
  }
  return false;
}

// The contexts alive on this thread; a script thread has one, a test a few.
thread_local std::vector<Context*> live_contexts;

JSObjectRef property_object(JSContextRef ctx, JSObjectRef from, const char* name) {
  String key(name);
  JSValueRef ignored = nullptr;
  JSValueRef value = JSObjectGetProperty(ctx, from, key.get(), &ignored);
  JSObjectRef object =
      value != nullptr && JSValueIsObject(ctx, value) ? JSValueToObject(ctx, value, &ignored) : nullptr;
  if (object == nullptr) std::abort();  // a fresh realm always has its built-ins
  JSValueProtect(ctx, object);
  return object;
}

}  // namespace

Context::Context() : group_(JSContextGroupCreate()), ctx_(JSGlobalContextCreateInGroup(group_, nullptr)) {
  JSObjectRef global = JSContextGetGlobalObject(ctx_);
  intrinsics_.type_error = property_object(ctx_, global, "TypeError");
  JSObjectRef function = property_object(ctx_, global, "Function");
  intrinsics_.function_prototype = property_object(ctx_, function, "prototype");
  intrinsics_.function_call = property_object(ctx_, intrinsics_.function_prototype, "call");
  intrinsics_.function_bind = property_object(ctx_, intrinsics_.function_prototype, "bind");
  JSValueUnprotect(ctx_, function);
  JSObjectRef object = property_object(ctx_, global, "Object");
  JSObjectRef object_prototype = property_object(ctx_, object, "prototype");
  intrinsics_.has_own_property = property_object(ctx_, object_prototype, "hasOwnProperty");
  JSValueUnprotect(ctx_, object_prototype);
  JSValueUnprotect(ctx_, object);
  live_contexts.push_back(this);
}

Context& Context::of(JSContextRef ctx) {
  JSGlobalContextRef global = JSContextGetGlobalContext(ctx);
  for (Context* context : live_contexts)
    if (context->ctx_ == global) return *context;
  std::abort();  // native code of ours runs only inside contexts we made
}

Context::~Context() {
  std::erase(live_contexts, this);
  if (watch_) JSContextGroupClearExecutionTimeLimit(group_);
  JSValueUnprotect(ctx_, intrinsics_.type_error);
  JSValueUnprotect(ctx_, intrinsics_.function_prototype);
  JSValueUnprotect(ctx_, intrinsics_.function_call);
  JSValueUnprotect(ctx_, intrinsics_.function_bind);
  JSValueUnprotect(ctx_, intrinsics_.has_own_property);
  JSGlobalContextRelease(ctx_);
  JSContextGroupRelease(group_);
}

std::optional<std::size_t> Context::memory_exceeded() const {
  if (!watch_ || watch_->exceeded_at == 0) return std::nullopt;
  return watch_->exceeded_at;
}

std::size_t Context::heap_bytes() const { return heap_capacity(ctx_); }

void Context::terminate_on_cancel(runtime::CancellationToken token, std::size_t memory_limit) {
  watch_ = std::make_unique<Watch>();
  watch_->group = group_;
  watch_->token = std::move(token);
  watch_->memory_limit = memory_limit;
  JSContextGroupSetExecutionTimeLimit(group_, kLimitSeconds, should_terminate, watch_.get());
}

bool Context::evaluate(std::string_view source, JSValueRef* exception) const {
  String script(source);
  // Named, so that its stack frames say where in the script they are.
  String name(kScriptSourceName);
  *exception = nullptr;
  JSValueRef result = JSEvaluateScript(ctx_, script.get(), nullptr, name.get(), 1, exception);
  return result != nullptr && *exception == nullptr;
}

}  // namespace vornic::scripting::js
