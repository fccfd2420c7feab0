/*
 * Converts between UTF-16 units and UTF-8 bytes by hand, and reads engine values as text on top of
 * that. One template does the way to UTF-8, its flag deciding only how an unpaired surrogate is
 * written; the String constructor does the way back. Both go by length, so a NUL passes through
 * like any other character.
 */
#include "scripting/js/string.h"

#include <vector>

namespace vornic::scripting::js {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Expects a code point up to 0x10FFFF that is not a surrogate and checks neither; convert sorts
// those out first. U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_escaped_unit(std::string& out, JSChar unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

}  // namespace

namespace {

template <bool escape>
std::string convert(const JSChar* chars, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    const JSChar unit = chars[i];
    // The length test comes before the look at the next unit, so a high surrogate at the very end
    // counts as unpaired.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && chars[i + 1] >= 0xDC00 && chars[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
      append_utf8(out, cp);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      if constexpr (escape) {
        append_escaped_unit(out, unit);
      } else {
        append_utf8(out, 0xFFFD);
      }
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace

std::string utf16_to_utf8(const JSChar* chars, std::size_t length) { return convert<true>(chars, length); }
std::string utf16_to_utf8_replacing(const JSChar* chars, std::size_t length) { return convert<false>(chars, length); }

std::string to_utf8(JSStringRef text) {
  if (text == nullptr) return {};
  return utf16_to_utf8(JSStringGetCharactersPtr(text), JSStringGetLength(text));
}

String::String(std::string_view utf8) {
  std::vector<JSChar> units;
  units.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = p + utf8.size();
  while (p < end) {
    char32_t cp = 0xFFFD;
    const unsigned char b = *p;
    int extra = 0;
    // The smallest code point that needs this many bytes. It rejects overlong forms: C0 80 decodes
    // to 0, below 0x80, and becomes U+FFFD.
    char32_t min = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F, extra = 1, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F, extra = 2, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07, extra = 3, min = 0x10000;
    } else {
      extra = -1;
    }
    ++p;
    if (extra < 0) {
      cp = 0xFFFD;
    } else if (extra > 0) {
      int taken = 0;
      // Stops at the first byte that is no continuation and leaves it for the next round, so E2 82
      // 41 gives one U+FFFD and then "A" instead of swallowing the letter.
      while (taken < extra && p < end && (*p & 0xC0) == 0x80) {
        cp = (cp << 6) | (*p & 0x3F);
        ++p;
        ++taken;
      }
      if (taken < extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<JSChar>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<JSChar>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<JSChar>(cp));
    }
  }
  ref_ = JSStringCreateWithCharacters(units.data(), units.size());
}

std::string to_string(JSContextRef ctx, JSValueRef value, JSValueRef* exception) {
  JSStringRef text = JSValueToStringCopy(ctx, value, exception);
  if (text == nullptr) return {};
  // Adopts the reference the engine handed over, so it is released on return.
  String owned(text);
  return to_utf8(owned.get());
}

std::string display_text(JSContextRef ctx, JSValueRef thrown) {
  // A local slot keeps a failing toString apart from the error being shown. It must be tested
  // because to_string returns an empty text on failure, which a thrown value may also have.
  JSValueRef failed = nullptr;
  std::string text = to_string(ctx, thrown, &failed);
  if (failed != nullptr) return "(an error whose text cannot be read)";
  return text;
}

}  // namespace vornic::scripting::js
