// How every script global is made: a fresh plain object, one native function per method
// (in the order the methods are to stand), then a global property naming the object.
//
//   ApiObjectBuilder("Screen", ctx)
//       .method("GetPixelColor", [](const js::Call& call) -> JSValueRef { ... })
//       .method("FindImage", [folder](const js::Call& call) -> JSValueRef { ... })
//       .register_global();
//
// A lambda's captures are the method's captured values: moved into the function object and
// destroyed with it.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <string>
#include <string_view>

#include "scripting/js/function.h"

namespace vornic::scripting {

class ApiObjectBuilder {
 public:
  // A fresh ordinary object (prototype Object.prototype) to become the global `name`.
  ApiObjectBuilder(std::string_view name, JSContextRef ctx);
  ApiObjectBuilder(const ApiObjectBuilder&) = delete;
  ApiObjectBuilder& operator=(const ApiObjectBuilder&) = delete;
  ~ApiObjectBuilder();

  // Adds a method by ordinary assignment (writable, enumerable, configurable). A refused
  // assignment is skipped silently.
  ApiObjectBuilder& method(std::string_view name, js::NativeFn closure);
  // Defines the global (writable, enumerable, configurable); a refused definition leaves
  // the global missing, silently. The builder is spent afterwards.
  void register_global();

  JSObjectRef object() const { return object_; }

 private:
  std::string name_;
  JSContextRef ctx_;
  JSObjectRef object_;  // protected while the builder lives
};

// Defines `name` on the global object as `value`, writable, enumerable and configurable;
// a refusal is dropped. For globals made without the builder.
void define_global(JSContextRef ctx, std::string_view name, JSValueRef value);

}  // namespace vornic::scripting
