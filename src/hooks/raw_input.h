// Raw input: the main window as the sink of keyboards, mice and the HID classes present
// at registration; parsing of each WM_INPUT into keyboard, mouse and HID messages on the
// input channels; the list of HID devices with their display names and the ignore list.
//
// The tables are process-wide, created empty on first use, each behind its own lock.
// Registration, parsing and removal run on the main thread; the listing and the ignore
// list may be used from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "hooks/hid_device_info.h"
#include "platform/raw_input.h"
#include "platform/types.h"

namespace vornic::hooks {

inline constexpr std::string_view kRawInputLogTarget = "vornic::hooks::raw_input";
// The subclass id the main window's raw-input subclass is installed with.
inline constexpr std::uintptr_t kRawInputSubclassId = 1;

// Registers keyboard, mouse and the HID classes of the devices present now, with the main
// window as target, and lists the HID devices. Fails only when keyboard and mouse cannot
// be registered: "Failed to register keyboard/mouse: " and the system's text.
Status register_raw_input(platform::WindowHandle main_window);

// The main window's subclass procedure: WM_INPUT goes to handle_raw_input, WM_NCDESTROY
// removes the subclass; every message then goes on to the next procedure.
platform::LResult main_window_subclass_proc(platform::WindowHandle window, std::uint32_t message,
                                            platform::WParam wparam, platform::LParam lparam,
                                            std::uintptr_t subclass_id, std::uintptr_t ref_data);

// Parses the record a WM_INPUT names and sends what it holds on the input channels.
void handle_raw_input(platform::RawInputHandle input);

// Removes every registration made by register_raw_input; may run more than once.
void unregister_raw_input();

// The HID devices found at registration, in enumeration order.
std::vector<HidDeviceInfo> list_hid_devices();
// Replaces the set of device paths whose reports are not forwarded.
void set_ignored_hid_devices(std::span<const std::string> paths);

// --- naming rules, public for their tests ---
bool is_generic_device_name(std::string_view text);
std::string hid_class_name(std::uint16_t usage_page, std::uint16_t usage);
std::u16string decode_registry_text(std::span<const std::uint8_t> bytes);
// The registry's description of the device at `path` (cached, absent results too).
std::optional<std::string> device_display_name(const std::string& path);
// The display name from the device's product and manufacturer strings, its registry
// description and its class, in that order of preference.
std::string choose_hid_device_name(const std::optional<std::string>& product,
                                   const std::optional<std::string>& manufacturer, const std::string& path,
                                   std::uint16_t usage_page, std::uint16_t usage, std::uint16_t vendor_id,
                                   std::uint16_t product_id);

// Tests only: empties every table, as at process start.
void reset_raw_input_tables_for_tests();

}  // namespace vornic::hooks
