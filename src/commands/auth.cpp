#include "commands/auth.h"

#include "core/credentials.h"

namespace vornic::commands {

CommandResult<void> save_auth_token(const std::string& token) {
  return core::write_auth_token(core::kCredentialTarget, token);
}

CommandResult<std::optional<std::string>> get_auth_token() { return core::read_auth_token(core::kCredentialTarget); }

CommandResult<void> clear_auth_token() { return core::delete_auth_token(core::kCredentialTarget); }

}  // namespace vornic::commands
