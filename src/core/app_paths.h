// The application's own folders: the user's known folders joined with the application's
// identifier, and the folders the core keeps below them.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "shell/app.h"

namespace vornic::core {

// <local application data>/<identifier>: caches and logs of this machine.
Result<std::filesystem::path> app_local_data_dir(const shell::App& app);
// <roaming application data>/<identifier>: what follows the user.
Result<std::filesystem::path> app_data_dir(const shell::App& app);

// Below the local folder.
Result<std::filesystem::path> app_log_dir(const shell::App& app);       // logs
Result<std::filesystem::path> icon_cache_dir(const shell::App& app);    // icon-cache
Result<std::filesystem::path> screen_debug_dir(const shell::App& app);  // screen-debug

}  // namespace vornic::core
