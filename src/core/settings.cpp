#include "core/settings.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "platform/registry.h"
#include "platform/utf16.h"
#include "shell/log.h"

namespace vornic::core {

namespace {

using platform::ErrorCode;
using platform::Hive;
using platform::RegKey;
using platform::ValueType;
namespace key_access = platform::key_access;
namespace registry_error = platform::registry_error;

constexpr std::string_view kLogTarget = "vornic::settings";

// "WIN32_ERROR(n)", then what the store says happened (a path and the system's message).
std::string win32_error(ErrorCode code) {
  std::string text = fmt::format("WIN32_ERROR({})", code);
  if (std::string detail = platform::registry().failure_detail(); !detail.empty()) text += ": " + detail;
  return text;
}

// Reads a 4-byte REG_DWORD from `sub_key`; none on any failure.
std::optional<std::uint32_t> read_dword(std::u16string_view sub_key, std::string_view name) {
  auto& reg = platform::registry();
  RegKey key = 0;
  if (reg.open_key(Hive::CurrentUser, sub_key, key_access::kRead, &key) != registry_error::kSuccess)
    return std::nullopt;
  std::array<std::uint8_t, 4> buffer{};
  ValueType type = ValueType::None;
  std::uint32_t size = buffer.size();
  const ErrorCode queried = reg.query_value(key, platform::utf8_to_utf16(name), &type, buffer.data(), &size);
  (void)reg.close_key(key);
  if (queried == registry_error::kFileNotFound) return std::nullopt;
  // A shorter value would leave part of the number unread: that is no DWORD either.
  if (queried != registry_error::kSuccess || type != ValueType::Dword || size != buffer.size()) {
    // It counts as missing, so its default applies: say so, since that can turn a switch on.
    log::warn(kLogTarget, "the setting {} is not a 4-byte DWORD (type {}, {} bytes); it counts as missing", name,
              static_cast<std::uint32_t>(type), size);
    return std::nullopt;
  }
  return std::uint32_t(buffer[0]) | (std::uint32_t(buffer[1]) << 8) | (std::uint32_t(buffer[2]) << 16) |
         (std::uint32_t(buffer[3]) << 24);
}

// Creates or opens the settings key and stores one value.
Result<void, Error> write_value(std::string_view name, ValueType type, const std::uint8_t* data, std::uint32_t size) {
  auto& reg = platform::registry();
  RegKey key = 0;
  const ErrorCode created = reg.create_key(Hive::CurrentUser, kSettingsKey, key_access::kAllAccess, &key);
  if (created != registry_error::kSuccess) return Err{Error("RegCreateKeyExW failed: " + win32_error(created))};
  const ErrorCode set = reg.set_value(key, platform::utf8_to_utf16(name), type, data, size);
  (void)reg.close_key(key);
  if (set != registry_error::kSuccess) return Err{Error("RegSetValueExW failed: " + win32_error(set))};
  return {};
}

Result<void, Error> write_dword(std::string_view name, std::uint32_t value) {
  const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                          static_cast<std::uint8_t>(value >> 16),
                                          static_cast<std::uint8_t>(value >> 24)};
  return write_value(name, ValueType::Dword, bytes.data(), bytes.size());
}

// Strict UTF-16 decoding: none for an unpaired surrogate.
std::optional<std::u16string> strict_utf16(std::u16string_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return std::u16string(units);
}

// The stored theme text; none when it is missing, not a REG_SZ, over 128 bytes or not
// valid UTF-16.
std::optional<std::u16string> read_theme() {
  auto& reg = platform::registry();
  RegKey key = 0;
  if (reg.open_key(Hive::CurrentUser, kSettingsKey, key_access::kRead, &key) != registry_error::kSuccess)
    return std::nullopt;
  std::array<std::uint8_t, 128> buffer{};
  ValueType type = ValueType::None;
  std::uint32_t size = buffer.size();
  const ErrorCode queried = reg.query_value(key, platform::utf8_to_utf16(kUiTheme), &type, buffer.data(), &size);
  (void)reg.close_key(key);
  if (queried != registry_error::kSuccess || type != ValueType::String) return std::nullopt;
  std::u16string units;
  for (std::uint32_t i = 0; i + 1 < size && i + 1 < buffer.size(); i += 2)
    units.push_back(static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8)));
  // Our own writes carry one terminating NUL; a text written without it keeps every unit.
  if (!units.empty() && units.back() == u'\0') units.pop_back();
  return strict_utf16(units);
}

}  // namespace

std::optional<bool> read_flag(std::string_view name) {
  auto value = read_dword(kSettingsKey, name);
  if (!value) return std::nullopt;
  return *value != 0;
}

Result<void, Error> write_flag(std::string_view name, bool on) { return write_dword(name, on ? 1 : 0); }

std::optional<std::uint32_t> read_server_index() { return read_dword(kSettingsKey, kServerIndex); }

std::optional<std::uint32_t> read_number(std::string_view name) { return read_dword(kSettingsKey, name); }
Result<void, Error> write_number(std::string_view name, std::uint32_t value) { return write_dword(name, value); }

Result<void, Error> write_server_index(std::uint32_t index) { return write_dword(kServerIndex, index); }

Result<void, Error> save_theme_preference(std::string_view theme) {
  if (theme != "light" && theme != "dark" && theme != "system") return Err{Error("invalid theme")};
  std::u16string text = platform::utf8_to_utf16(theme);
  text.push_back(u'\0');
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t u : text) {
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return write_value(kUiTheme, ValueType::String, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

bool system_uses_light_theme() {
  const auto apps_light = read_dword(kPersonalizeKey, "AppsUseLightTheme");
  return !(apps_light && *apps_light == 0);
}

std::uint32_t theme_background_color() {
  if (auto theme = read_theme()) {
    if (*theme == u"dark") return kDarkBackground;
    if (*theme != u"system") return kLightBackground;
  }
  return system_uses_light_theme() ? kLightBackground : kDarkBackground;
}

}  // namespace vornic::core
