// The user's settings in the current user's registry, under "SOFTWARE\Quorvanel": three
// switches, the chosen server's index and the interface theme; and the window background
// that follows from the theme. Each call opens the key, does its one read or write and
// closes it again; reads never fail (what cannot be read counts as missing).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "error.h"

namespace vornic::core {

inline constexpr std::u16string_view kSettingsKey = u"SOFTWARE\\Quorvanel";
inline constexpr std::u16string_view kPersonalizeKey =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

inline constexpr std::string_view kCloseToTray = "CloseToTray";
inline constexpr std::string_view kStopMacrosOnFocusChange = "StopMacrosOnFocusChange";
inline constexpr std::string_view kPanicStopOnDesktopSwitch = "PanicStopOnDesktopSwitch";
inline constexpr std::string_view kServerIndex = "ServerIndex";
inline constexpr std::string_view kUiTheme = "UiTheme";

// Window backgrounds, packed with red in the lowest byte, then green, blue and alpha.
inline constexpr std::uint32_t kLightBackground = 249u | (250u << 8) | (252u << 16) | (255u << 24);
inline constexpr std::uint32_t kDarkBackground = 15u | (17u << 8) | (21u << 16) | (255u << 24);

// None when the key or the value is missing, the value is not a 4-byte REG_DWORD, or the
// read fails; otherwise whether the DWORD is non-zero.
std::optional<bool> read_flag(std::string_view name);
// Writes the DWORD 1 or 0, creating the key when needed. Fails with
// "RegCreateKeyExW failed: WIN32_ERROR(n)" or "RegSetValueExW failed: WIN32_ERROR(n)".
Result<void, Error> write_flag(std::string_view name, bool on);

std::optional<std::uint32_t> read_server_index();

// A number setting of the key (a REG_DWORD), read and written as read_flag and write_flag do.
std::optional<std::uint32_t> read_number(std::string_view name);
Result<void, Error> write_number(std::string_view name, std::uint32_t value);
Result<void, Error> write_server_index(std::uint32_t index);

// Accepts exactly "light", "dark" or "system" (else "invalid theme", nothing written) and
// stores it as "UiTheme", a REG_SZ with its terminating NUL.
Result<void, Error> save_theme_preference(std::string_view theme);

// Whether apps use the light theme; true unless the system says 0.
bool system_uses_light_theme();

// The main window's background for the stored theme: dark for "dark", the system's theme
// for "system" or when nothing readable is stored, light for anything else.
std::uint32_t theme_background_color();

}  // namespace vornic::core
