// Text between the engine's UTF-16 strings and our UTF-8. The conversion is our own: the
// library's UTF-8 export stops at a NUL and drops unpaired surrogates, so a script's text
// would arrive cut or changed.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <string>
#include <string_view>
#include <utility>

namespace vornic::scripting::js {

// UTF-16 to UTF-8; an unpaired surrogate becomes the six characters \uXXXX (upper-case hex)
// so that it stays visible and the result is valid UTF-8.
std::string utf16_to_utf8(const JSChar* chars, std::size_t length);
std::string to_utf8(JSStringRef text);
// The same with U+FFFD for an unpaired surrogate: for texts shown to people, such as
// window titles, where an escape would read as garbage.
std::string utf16_to_utf8_replacing(const JSChar* chars, std::size_t length);

// An owned engine string, released when dropped.
class String {
 public:
  // From UTF-8; a broken sequence becomes U+FFFD. NULs are kept.
  explicit String(std::string_view utf8);
  explicit String(JSStringRef adopted) : ref_(adopted) {}
  String(String&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  String& operator=(String&& other) noexcept {
    std::swap(ref_, other.ref_);
    return *this;
  }
  String(const String&) = delete;
  String& operator=(const String&) = delete;
  ~String() {
    if (ref_ != nullptr) JSStringRelease(ref_);
  }

  JSStringRef get() const { return ref_; }

 private:
  JSStringRef ref_ = nullptr;
};

// ECMAScript ToString of `value` as UTF-8; what the conversion throws goes to `*exception`
// (the result is then empty).
std::string to_string(JSContextRef ctx, JSValueRef value, JSValueRef* exception);

// The text a thrown value shows: its ToString, or a fixed text when that throws too.
std::string display_text(JSContextRef ctx, JSValueRef thrown);

// Sets a plain (writable, enumerable, configurable) property; what it throws is dropped, as
// the objects native code builds for scripts are ordinary objects.
inline void set_property(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value) {
  String key(name);
  JSObjectSetProperty(ctx, object, key.get(), value, kJSPropertyAttributeNone, nullptr);
}

}  // namespace vornic::scripting::js
