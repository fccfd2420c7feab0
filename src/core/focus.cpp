#include "core/focus.h"

#include <mutex>

#include "core/profile_blocks.h"
#include "core/unicode.h"
#include "state.h"

namespace vornic::core {

std::optional<records::Profile> profile_for_path(const records::ProfileMap& profiles, const std::string& path) {
  const std::string lowered_path = to_lower_full(path);
  const records::Profile* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& [id, profile] : profiles) {
    if (!profile.file_path || profile.file_path->empty()) continue;
    const std::string wanted = to_lower_full(*profile.file_path);
    if (lowered_path.find(wanted) == std::string::npos) continue;
    // The map keeps no order: choose by the most specific path, then by id, so the same
    // profiles always give the same answer.
    if (!best || wanted.size() > best_length || (wanted.size() == best_length && profile.id < best->id)) {
      best = &profile;
      best_length = wanted.size();
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

namespace {

// The last foreground program's path, so a later push of the profiles can choose for it.
// Never destroyed: a switcher task may still report a path while the process exits.
struct LastPath {
  std::mutex mutex;
  std::optional<std::string> path;
};

LastPath& last_path_slot() {
  static LastPath* slot = new LastPath;
  return *slot;
}

void remember_path(const std::string& path) {
  auto& slot = last_path_slot();
  std::lock_guard lock(slot.mutex);
  slot.path = path;
}

std::optional<std::string> last_path() {
  auto& slot = last_path_slot();
  std::lock_guard lock(slot.mutex);
  return slot.path;
}

shell::Json profile_payload(const records::Profile* profile) {
  if (!profile) return nullptr;
  return shell::Json{{"id", profile->id.to_string()}, {"name", profile->name}};
}

void handle_focus(const shell::App& app, const StopAllMacros& stop_macros, const std::string& path) {
  auto& state = app.state<state::AppState>();
  remember_path(path);
  if (state.stop_macros_on_focus_change.load(std::memory_order_relaxed) && stop_macros) stop_macros();
  {
    auto profiles = read_or_recover(state.profiles, state::kProfilesLock);
    records::ProfileSnapshot choice;
    if (auto found = profile_for_path(*profiles, path)) {
      choice = std::make_shared<const records::Profile>(std::move(*found));
    } else if (auto fallback = read_or_recover(state.default_profile, state::kDefaultProfileLock); *fallback) {
      choice = std::make_shared<const records::Profile>(**fallback);
    }
    sync_profile_blocks(choice.get());
    shell::Json payload = profile_payload(choice.get());
    {
      auto active = write_or_recover(state.active_profile, state::kActiveProfileLock);
      *active = std::move(choice);
    }
    (void)app.emit("active-profile-changed", payload);
  }
  (void)app.emit("focus-changed", shell::Json(path));
}

}  // namespace

bool choose_profile_when_none(const shell::App& app) {
  auto* state = app.try_state<state::AppState>();
  if (!state) return false;
  shell::Json payload;
  {
    // The writers' order: profiles, default_profile, active_profile.
    auto profiles = read_or_recover(state->profiles, state::kProfilesLock);
    auto fallback = read_or_recover(state->default_profile, state::kDefaultProfileLock);
    auto active = write_or_recover(state->active_profile, state::kActiveProfileLock);
    if (*active) return false;
    records::ProfileSnapshot choice;
    if (auto path = last_path()) {
      if (auto found = profile_for_path(*profiles, *path))
        choice = std::make_shared<const records::Profile>(std::move(*found));
    }
    if (!choice && *fallback) choice = std::make_shared<const records::Profile>(**fallback);
    if (!choice) return false;
    sync_profile_blocks(choice.get());
    payload = profile_payload(choice.get());
    *active = std::move(choice);
  }
  (void)app.emit("active-profile-changed", payload);
  return true;
}

void switch_profile_on_focus(shell::App app, StopAllMacros stop_macros, hooks::Receiver<std::string> focus,
                             runtime::CancellationToken token) {
  for (;;) {
    auto received = focus.recv(token);
    if (received.is_lagged()) continue;
    if (!received.is_message()) return;  // closed or cancelled
    handle_focus(app, stop_macros, received.value());
  }
}

runtime::JoinHandle<void> spawn_profile_switcher(shell::App app, StopAllMacros stop_macros,
                                                 runtime::CancellationToken token) {
  auto focus = hooks::subscribe_focus();
  return runtime::spawn([app = std::move(app), stop = std::move(stop_macros), focus = std::move(focus),
                         token = std::move(token)]() mutable {
    switch_profile_on_focus(std::move(app), std::move(stop), std::move(focus), std::move(token));
  });
}

}  // namespace vornic::core
