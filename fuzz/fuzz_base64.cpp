// Random texts into the strict Base64 decoder: no crash, no sanitizer report, every failure
// is one of its four messages, and whatever it accepts encodes back to the very same text
// (only canonical text is accepted). The input's bytes also round-trip through the encoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/base64.h"

namespace {

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornic::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = base64_decode(text);
  if (decoded.ok()) {
    if (base64_encode(*decoded) != text) std::abort();
  } else {
    const std::string& e = decoded.error();
    if (!starts_with(e, "Invalid symbol ") && !starts_with(e, "Invalid input length: ") &&
        !starts_with(e, "Invalid last symbol ") && e != "Invalid padding")
      std::abort();
  }
  const auto back = base64_decode(base64_encode(std::span<const std::uint8_t>(data, size)));
  if (!back.ok() || back->size() != size || !std::equal(back->begin(), back->end(), data)) std::abort();
  return 0;
}
