// The shell's own operations that a page calls as "plugin:<group>|<command>" (window moves,
// the maximised state, closing, background colours, opening a link, the version...). Each call
// is first checked against the context's command authority for the calling window. Granted
// operations that need the program (the updater's, the process restart with its orderly
// shutdown) are left to the program's command table.
#pragma once

#include "shell/app.h"

namespace vornic::shell {

inline constexpr std::string_view kPluginPrefix = "plugin:";

// Answers `call` and returns true when its command is a shell operation, or a plugin name the
// authority refuses; false for any other command, which the caller passes on (a name nobody
// carries out answers "Command {} not found").
bool invoke_plugin_command(Invocation& call);

}  // namespace vornic::shell
