#include "hooks/mod.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "platform/input.h"
#include "platform/keyboard_layout.h"
#include "platform/utf16.h"

namespace vornic::hooks {
namespace {

namespace pf = vornic::platform;

constexpr std::size_t kNameBufferUnits = 256;
constexpr std::size_t kCharBufferUnits = 5;
// Flags for the typed-text query: the state-keeping bit (0x4) is not set, as the
// original keyboard functions are asked.
constexpr std::uint32_t kToUnicodeFlags = 1;

// Units written by a platform call, never more than the buffer holds.
std::string units_to_text(std::span<const char16_t> buffer, int written) {
  std::size_t n = std::min(static_cast<std::size_t>(written), buffer.size());
  return pf::utf16_to_utf8(std::u16string_view(buffer.data(), n));
}

std::string name_from_lparam(std::uint32_t lparam, std::uint16_t vk) {
  std::array<char16_t, kNameBufferUnits> buffer{};
  int written = pf::keyboard_layout().get_key_name_text(static_cast<std::int32_t>(lparam), buffer);
  if (written >= 1) return units_to_text(buffer, written);
  return fallback_key_name(vk);
}

// Bit 8 of a scan code (the 0xE0 prefix of the extended keys, as the interface writes
// 0x148 for Up) lands on the extended bit of the request, as the platform defines it.
std::uint32_t name_lparam(std::uint32_t scan_code, bool extended) {
  return (scan_code << 16) | (extended ? pf::KEYNAME_EXTENDED_BIT : 0u) | pf::KEYNAME_DONT_CARE_BIT;
}

}  // namespace

std::string fallback_key_name(std::uint16_t vk) { return fmt::format("VK_0x{:02X}", vk); }

std::string key_name_text(std::uint32_t scan_code, std::uint16_t vk, bool extended) {
  return name_from_lparam(name_lparam(scan_code, extended), vk);
}

std::string key_name_for_vk(std::uint16_t vk) {
  std::uint32_t scan = pf::keyboard_layout().map_virtual_key(vk, pf::MAPVK_VK_TO_VSC);
  return name_from_lparam(name_lparam(scan, false), vk);
}

std::string key_char_text(std::uint16_t vk, std::uint32_t scan_code, bool extended) {
  std::array<std::uint8_t, 256> state{};
  if (!pf::input().get_keyboard_state(state)) state.fill(0);  // as if nothing were down
  std::array<char16_t, kCharBufferUnits> buffer{};
  int written = pf::keyboard_layout().to_unicode(vk, scan_code, state, buffer, kToUnicodeFlags);
  if (written >= 1) return units_to_text(buffer, written);
  return key_name_text(scan_code, vk, extended);
}

}  // namespace vornic::hooks
