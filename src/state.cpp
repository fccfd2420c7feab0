#include "state.h"

namespace vornic::state {

AppState::AppState(AppState&& other) noexcept
    : macros(std::move(other.macros)),
      macros_set(other.macros_set.load(std::memory_order_relaxed)),
      profiles(std::move(other.profiles)),
      active_profile(std::move(other.active_profile)),
      default_profile(std::move(other.default_profile)),
      close_to_tray(other.close_to_tray.load(std::memory_order_relaxed)),
      stop_macros_on_focus_change(other.stop_macros_on_focus_change.load(std::memory_order_relaxed)),
      panic_stop_on_desktop_switch(other.panic_stop_on_desktop_switch.load(std::memory_order_relaxed)) {}

}  // namespace vornic::state
