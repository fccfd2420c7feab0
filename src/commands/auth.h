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

// Asked by the interface before it talks to the service at `url`: fails, with the text to
// show, when the service is on this machine and another user's (it would be sent the token).
CommandResult<void> check_local_service(const std::string& url);

}  // namespace vornic::commands
