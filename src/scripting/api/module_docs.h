// The documentation record of each script-API module, gathered by build_api_type_definitions.
// Apart from modules.h so that the documentation sources compile without the engine's headers.
#pragma once

#include "scripting/api_docs.h"

namespace vornic::scripting::api {

ApiModuleDoc system_docs();
ApiModuleDoc keyboard_docs();
ApiModuleDoc mouse_docs();
ApiModuleDoc hid_docs();
ApiModuleDoc hotkey_docs();
ApiModuleDoc hotstring_docs();
ApiModuleDoc window_docs();
ApiModuleDoc screen_docs();
ApiModuleDoc storage_docs();
ApiModuleDoc http_docs();
ApiModuleDoc ui_docs();
ApiModuleDoc notifications_docs();

}  // namespace vornic::scripting::api
