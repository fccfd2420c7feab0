#include "commands/auth.h"

namespace vornic::commands {

CommandResult<void> save_auth_token(const std::string&) { return not_built("save_auth_token"); }

CommandResult<std::optional<std::string>> get_auth_token() { return not_built("get_auth_token"); }

CommandResult<void> clear_auth_token() { return not_built("clear_auth_token"); }

}  // namespace vornic::commands
