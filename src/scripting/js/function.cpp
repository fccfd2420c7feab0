/*
 * Wraps a C++ closure in an engine function object that scripts can call. make_native_function
 * puts the closure on the heap as the object's private data; call_native fetches it on a call,
 * hands it a Call and turns its result or C++ exception into what the engine expects, and
 * finalize_native deletes it. The Call helpers write to the engine's own exception slot, so after
 * a failed conversion or a throw the closure only has to return nullptr.
 */
#include "scripting/js/function.h"

#include <exception>
#include <string>

#include "scripting/js/context.h"
#include "scripting/js/string.h"
#include "scripting/js/value.h"

namespace vornic::scripting::js {

JSValueRef Call::throw_error(std::string_view message) const { return rethrow(make_error(ctx, message)); }
JSValueRef Call::throw_type_error(std::string_view message) const { return rethrow(make_type_error(ctx, message)); }

std::optional<std::string> Call::arg_text(std::size_t i) const { return to_text(ctx, arg(i), exception); }
std::optional<double> Call::arg_number(std::size_t i) const { return to_number(ctx, arg(i), exception); }
std::optional<std::int32_t> Call::arg_int32(std::size_t i) const { return to_int32(ctx, arg(i), exception); }
std::optional<std::uint32_t> Call::arg_uint32(std::size_t i) const { return to_uint32(ctx, arg(i), exception); }
bool Call::arg_is_function(std::size_t i) const { return is_function(ctx, arg(i)); }

namespace {

JSValueRef call_native(JSContextRef ctx, JSObjectRef function, JSObjectRef self, std::size_t argc,
                       const JSValueRef argv[], JSValueRef* exception) {
  auto* fn = static_cast<NativeFn*>(JSObjectGetPrivate(function));
  Call call{ctx, self != nullptr ? JSValueRef(self) : JSValueMakeUndefined(ctx),
            std::span<const JSValueRef>(argv, argc), exception};
  JSValueRef result = nullptr;
  // Our exceptions must not unwind through the engine's frames.
  try {
    result = (*fn)(call);
  } catch (const std::exception& e) {
    return call.throw_error(std::string("Internal error: ") + e.what());
  } catch (...) {
    return call.throw_error("Internal error");
  }
  // A closure may set the exception and still return a value; the exception wins and the value is
  // dropped.
  if (*exception != nullptr) return nullptr;
  // A nullptr without an exception counts as undefined, so a closure with nothing to give back may
  // return either.
  return result != nullptr ? result : JSValueMakeUndefined(ctx);
}

void finalize_native(JSObjectRef function) { delete static_cast<NativeFn*>(JSObjectGetPrivate(function)); }

JSClassRef native_function_class() {
  // Created on first use and never released, so the one class serves every context; what differs
  // between functions lives in their private data.
  static JSClassRef cls = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "Function";
    definition.callAsFunction = call_native;
    definition.finalize = finalize_native;
    return JSClassCreate(&definition);
  }();
  return cls;
}

void define_own(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value) {
  String key(name);
  JSValueRef ignored = nullptr;
  JSObjectSetProperty(ctx, object, key.get(), value, kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum,
                      &ignored);
}

}  // namespace

JSObjectRef make_native_function(JSContextRef ctx, NativeFn fn) {
  // From here the engine's object owns the closure, and finalize_native is the only place that
  // deletes it.
  JSObjectRef function = JSObjectMake(ctx, native_function_class(), new NativeFn(std::move(fn)));
  // Own properties first: once Function.prototype (whose name and length are read-only) is
  // the prototype, the engine would treat these as assignments and refuse them.
  define_own(ctx, function, "name", make_string(ctx, ""));
  define_own(ctx, function, "length", JSValueMakeNumber(ctx, 0));
  JSObjectSetPrototype(ctx, function, Context::of(ctx).intrinsics().function_prototype);
  return function;
}

}  // namespace vornic::scripting::js
