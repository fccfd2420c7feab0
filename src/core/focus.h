// The focus and profile switcher: for every foreground program the window tracker reports,
// chooses the profile, rebuilds its input blocks, stores it as the active profile and tells
// the interface ("active-profile-changed", then "focus-changed").
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "hooks/channels.h"
#include "records/profile.h"
#include "runtime/cancellation_token.h"
#include "runtime/task.h"
#include "shell/app.h"

namespace vornic::core {

// Stops every running macro and returns when they have stopped.
using StopAllMacros = std::function<void()>;

// The profile for a foreground program's path: among the profiles whose non-empty
// `file_path` is contained in the path (both lower-cased in full Unicode), the one with the
// longest `file_path`, then the smallest id; none when no profile matches.
std::optional<records::Profile> profile_for_path(const records::ProfileMap& profiles, const std::string& path);

// After a push of the profiles: when no profile is active yet (no foreground change came
// since the start, or none matched before the profiles arrived), chooses one as a focus change
// would, for the last foreground program or else the default profile, rebuilds its blocks and
// emits "active-profile-changed". Returns whether it chose one.
bool choose_profile_when_none(const shell::App& app);

// The task body: handles every path received on `focus` until the channel closes or `token`
// is cancelled. Lost (lagged) paths are skipped.
void switch_profile_on_focus(shell::App app, StopAllMacros stop_macros, hooks::Receiver<std::string> focus,
                             runtime::CancellationToken token = {});

// Subscribes to the focus channel now, so no path sent after this call is missed, and
// spawns the task.
runtime::JoinHandle<void> spawn_profile_switcher(shell::App app, StopAllMacros stop_macros,
                                                 runtime::CancellationToken token = {});

}  // namespace vornic::core
