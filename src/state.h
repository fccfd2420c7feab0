// The process-wide state that the interface fills and the input side reads: the macros and
// profiles pushed by the interface, the active and the default profile, and three switches.
// Built empty at start-up and registered as managed state; nothing of it is stored on disk.
//
// Lock order: when several profile locks are held at once, "profiles" is taken first, then
// "default_profile", then "active_profile". "macros" is always taken alone. Readers copy what
// they need and release the lock before further work; the macros and the active profile are
// immutable snapshots, so what a reader copies is a shared pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "error.h"
#include "records/profile.h"

namespace vornic::state {

// Names of the locks, for the recovery warning.
inline constexpr std::string_view kMacrosLock = "macros";
inline constexpr std::string_view kProfilesLock = "profiles";
inline constexpr std::string_view kActiveProfileLock = "active_profile";
inline constexpr std::string_view kDefaultProfileLock = "default_profile";

struct AppState {
  // The value at start: empty maps, no active or default profile, the three switches on.
  AppState() = default;
  // Only before the state is shared (it moves into the shell's registry once).
  AppState(AppState&& other) noexcept;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  AppState& operator=(AppState&&) = delete;

  // "macros", never null. The map is made non-const: a change of a few records may be made in
  // place while nobody else holds the snapshot (commands/macros.cpp).
  RwLock<records::MacroMapSnapshot> macros{std::make_shared<records::MacroMap>()};
  // The number of the last macro push applied (0: none yet), changed only under "macros": a
  // push of changed records names the push it follows, so it is never applied to another set.
  std::atomic<std::uint64_t> macros_set{0};
  RwLock<records::ProfileMap> profiles;                     // "profiles"
  RwLock<records::ProfileSnapshot> active_profile;          // "active_profile", a copy; null: none
  RwLock<std::optional<records::Profile>> default_profile;  // "default_profile", a copy

  // Single bytes read and written without ordering against other data (relaxed).
  std::atomic<bool> close_to_tray{true};
  std::atomic<bool> stop_macros_on_focus_change{true};
  std::atomic<bool> panic_stop_on_desktop_switch{true};
};

}  // namespace vornic::state
