// The shell's own operations that a page calls as "plugin:<group>|<command>" (window moves,
// the maximised state, closing, background colours, opening a link, the version...). Each call
// is first checked against the context's command authority for the calling window; the
// program's own commands never come here.
#pragma once

#include "shell/app.h"

namespace vornic::shell {

inline constexpr std::string_view kPluginPrefix = "plugin:";

// Answers `call` when its command is a shell operation and returns true; false for any other
// command. A granted operation that this shell does not carry out answers
// "Command {} not found".
bool invoke_plugin_command(Invocation& call);

}  // namespace vornic::shell
