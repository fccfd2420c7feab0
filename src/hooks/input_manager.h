// The thread "input-hooks": it installs the two low-level hook procedures
// (hooks/hook_procedures.h) and runs their message loop.
#pragma once

#include "base/result.h"
#include "hooks/hook_procedures.h"

namespace vornic::hooks {

// Records the own process id and starts the detached thread "input-hooks". Returns at
// once; fails with "Failed to spawn input hook thread: <system text>".
Status start_input_hooks();

// The thread body: installs both hooks and runs the message loop until WM_QUIT.
void run_input_hooks();

}  // namespace vornic::hooks
