/*
 * Builds an object for a script and keeps it from the garbage collector until it hangs on the
 * global object. Adding a method or registering again after that does nothing, as a null object
 * marks the builder as spent.
 */
#include "scripting/api_object_builder.h"

#include "scripting/js/string.h"

namespace vornic::scripting {

ApiObjectBuilder::ApiObjectBuilder(std::string_view name, JSContextRef ctx)
    : name_(name), ctx_(ctx), object_(JSObjectMake(ctx, nullptr, nullptr)) {
  JSValueProtect(ctx_, object_);
}

ApiObjectBuilder::~ApiObjectBuilder() {
  if (object_ != nullptr) JSValueUnprotect(ctx_, object_);
}

ApiObjectBuilder& ApiObjectBuilder::method(std::string_view name, js::NativeFn closure) {
  if (object_ == nullptr) return *this;
  JSObjectRef function = js::make_native_function(ctx_, std::move(closure));
  js::String key(name);
  JSValueRef ignored = nullptr;
  JSObjectSetProperty(ctx_, object_, key.get(), function, kJSPropertyAttributeNone, &ignored);
  return *this;
}

void ApiObjectBuilder::register_global() {
  if (object_ == nullptr) return;
  define_global(ctx_, name_, object_);
  // Lifted only after the global can hold the object; the null below keeps the destructor from
  // lifting it a second time.
  JSValueUnprotect(ctx_, object_);
  object_ = nullptr;
  name_.clear();
}

void define_global(JSContextRef ctx, std::string_view name, JSValueRef value) {
  js::String key(name);
  JSValueRef ignored = nullptr;
  JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), key.get(), value, kJSPropertyAttributeNone, &ignored);
}

}  // namespace vornic::scripting
