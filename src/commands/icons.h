// Body of the program-icon command.
#pragma once

#include <optional>
#include <string>

#include "commands/body.h"
#include "shell/app.h"

namespace vornic::commands {

// The executable's icon as a PNG data URL, or none when it cannot be had.
CommandResult<std::optional<std::string>> get_app_icon(const std::string& path, shell::App app);

}  // namespace vornic::commands
