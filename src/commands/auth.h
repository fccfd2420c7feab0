// Bodies of the sign-in token commands. The token is the user's secret: never logged.
#pragma once

#include <optional>
#include <string>

#include "commands/body.h"

namespace vornic::commands {

CommandResult<void> save_auth_token(const std::string& token);
// The stored token, or none.
CommandResult<std::optional<std::string>> get_auth_token();
// Deleting a missing token succeeds.
CommandResult<void> clear_auth_token();
// The private file the token is kept in while the credential store is unavailable, or none.
CommandResult<std::optional<std::string>> get_auth_token_file();


}  // namespace vornic::commands
