// Random texts into the key-combination parser and the lenient binding reader: no crash,
// no sanitizer report, and every failure names one of the three reasons.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/key_combo.h"

namespace {

// A fixed stand-in for the keyboard layout: the fuzz build has no platform.
class FixedLayout final : public vornic::records::KeyLayoutQueries {
 public:
  uint32_t scan_code_for_vk(uint16_t vk) const override { return vk < 0x100 ? (vk * 7u) & 0x7F : 0; }
  int16_t vk_for_char(char16_t ch) const override {
    if (ch >= 0x20 && ch < 0x7F && ch != '~') return static_cast<int16_t>(ch | ((ch & 1) << 8));
    return -1;
  }
  std::string key_name(uint32_t scan_code, uint16_t vk, bool) const override {
    return std::to_string(scan_code) + ":" + std::to_string(vk);
  }
};

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FixedLayout layout;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto combo = vornic::records::parse_key_combo(text, layout);
  if (!combo.ok()) {
    const std::string& e = combo.error();
    if (!starts_with(e, "Unknown modifier: ") && !starts_with(e, "Invalid VK hex: ") &&
        !starts_with(e, "Unknown key: "))
      std::abort();
  } else if ((combo->modifiers & 0xF000) != 0) {
    std::abort();  // only the twelve defined bits are ever set
  }
  auto binding = vornic::records::binding_from_combo_text(text, layout);
  if (binding.has_value() != combo.ok()) std::abort();
  if (binding && binding->modifiers.size() > 4) std::abort();

  // The same bytes as a JSON document for the lenient reader, when they parse.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded()) (void)vornic::records::parse_hotkey_binding(value, layout);
  return 0;
}
