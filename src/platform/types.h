// Handle and id types shared by every platform group. They are plain values so that the
// core can copy, compare and hash them without knowing which backend made them.
#pragma once

#include <cstdint>
#include <functional>

namespace vornic::platform {

// A top-level window. Zero is "no window".
struct WindowHandle {
  std::uintptr_t value = 0;

  constexpr bool is_null() const { return value == 0; }
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(WindowHandle, WindowHandle) = default;
  friend constexpr auto operator<=>(WindowHandle, WindowHandle) = default;
};

// Operating-system thread and process ids. Zero is "none".
using ThreadId = std::uint32_t;
using ProcessId = std::uint32_t;

// Last-error style error number as the platform reports it (0 = success).
using ErrorCode = std::uint32_t;

// Opaque handles; zero means "none" or a failed call.
using HookHandle = std::uintptr_t;     // low-level input hook or window-event hook
using ProcessHandle = std::uintptr_t;  // an opened process
using DesktopHandle = std::uintptr_t;  // an opened desktop
// The second failure value some calls return instead of zero.
inline constexpr std::uintptr_t kInvalidHandleValue = ~std::uintptr_t{0};

// A screen position in pixels.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend constexpr bool operator==(Point, Point) = default;
};

// Message parameters, sized like the originals so that packed values survive the trip.
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// The few error numbers the core's rules depend on.
namespace error_code {
inline constexpr ErrorCode kSuccess = 0;
inline constexpr ErrorCode kAccessDenied = 5;
inline constexpr ErrorCode kInvalidHandle = 6;
inline constexpr ErrorCode kNotEnoughMemory = 8;
inline constexpr ErrorCode kInvalidParameter = 87;
inline constexpr ErrorCode kInsufficientBuffer = 122;
inline constexpr ErrorCode kNoMoreItems = 259;
inline constexpr ErrorCode kNotFound = 1168;
inline constexpr ErrorCode kInvalidWindowHandle = 1400;
inline constexpr ErrorCode kInvalidHookHandle = 1404;
inline constexpr ErrorCode kHookNeedsHmod = 1428;
inline constexpr ErrorCode kInvalidThreadId = 1444;
}  // namespace error_code

}  // namespace vornic::platform

template <>
struct std::hash<vornic::platform::WindowHandle> {
  std::size_t operator()(vornic::platform::WindowHandle h) const noexcept {
    return std::hash<std::uintptr_t>{}(h.value);
  }
};
