#include "commands/auth.h"

#include "core/credentials.h"
#include "core/local_service.h"

namespace vornic::commands {

CommandResult<void> save_auth_token(const std::string& token) {
  return core::write_auth_token(core::kCredentialTarget, token);
}

CommandResult<std::optional<std::string>> get_auth_token() { return core::read_auth_token(core::kCredentialTarget); }

CommandResult<void> clear_auth_token() { return core::delete_auth_token(core::kCredentialTarget); }

CommandResult<void> check_local_service(const std::string& url) {
  auto checked = core::check_local_service(url);
  if (!checked) return Err{Error(checked.error())};
  return {};
}

}  // namespace vornic::commands
