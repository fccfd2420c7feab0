// The script global `Console`: Log, Warn and Error write one entry of the script's log and
// announce it to the interface at once.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <memory>

#include "records/uuid.h"
#include "runtime/cancellation_token.h"
#include "scripting/api_docs.h"
#include "scripting/engine.h"
#include "shell/app.h"

namespace vornic::scripting {

// A line waits for the window while it falls behind, up to a bound or until `stop`.
void install_console(JSContextRef ctx, std::shared_ptr<ScriptLogList> logs, const shell::App& app,
                     const records::Uuid& id, const runtime::CancellationToken& stop);

ApiModuleDoc console_api_doc();

}  // namespace vornic::scripting
