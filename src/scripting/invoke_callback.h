// The one way native code calls a script callback: what cannot be called is skipped, and
// what the callback throws is reported like a top-level error, after which dispatch goes on.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <span>

#include "records/uuid.h"
#include "scripting/engine.h"
#include "shell/app.h"

namespace vornic::scripting {

// Calls `callback` with `this` undefined. A throw gives "Callback error: <text>" as an error
// line ("Script <id>: <message>"), "script-error" and an Error entry announced by "script-log".
void invoke_callback(JSContextRef ctx, JSValueRef callback, std::span<const JSValueRef> args, ScriptLogList& logs,
                     const shell::App& app, const records::Uuid& id);

}  // namespace vornic::scripting
