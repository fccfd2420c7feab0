/*
 * Bodies of the sign-in token commands and of the local service check, thin layers over the core
 * functions. Saving, reading and clearing use one credential target and afterwards log any change
 * in where the token is kept.
 */
#include "commands/auth.h"

#include <mutex>

#include "core/credentials.h"
#include "core/local_service.h"
#include "shell/log.h"

namespace vornic::commands {

namespace {

constexpr std::string_view kAuthLog = "vornic::commands::auth";

// Says in the log when the token moves out of the credential store or back into it (the
// place and the reason only: never the token).
void say_where_the_token_is() {
  static std::mutex mutex;
  static std::string last_file;
  const core::TokenPlace place = core::auth_token_place(core::kCredentialTarget);
  std::lock_guard lock(mutex);
  // The remembered path starts empty, which stands for the credential store. Places "", "a", "a",
  // "" in turn log nothing, a warning, nothing and the return message.
  if (place.file == last_file) return;
  if (!place.file.empty())
    log::warn(kAuthLog,
              "the credential store is unavailable ({}); the sign-in token is kept in {} (readable only by you)",
              place.reason.empty() ? "no answer" : place.reason, place.file);
  else
    log::info(kAuthLog, "the sign-in token is in the credential store again");
  // Updated under the same lock as the comparison, so callers that see the same move log it once.
  last_file = place.file;
}

}  // namespace

CommandResult<void> save_auth_token(const std::string& token) {
  auto saved = core::write_auth_token(core::kCredentialTarget, token);
  // Asked after the write, which may itself have moved the token, and whether or not the write
  // succeeded.
  say_where_the_token_is();
  return saved;
}

CommandResult<std::optional<std::string>> get_auth_token() {
  auto read = core::read_auth_token(core::kCredentialTarget);
  say_where_the_token_is();
  return read;
}

CommandResult<void> clear_auth_token() {
  auto cleared = core::delete_auth_token(core::kCredentialTarget);
  say_where_the_token_is();
  return cleared;
}

CommandResult<std::optional<std::string>> get_auth_token_file() {
  const core::TokenPlace place = core::auth_token_place(core::kCredentialTarget);
  if (place.file.empty()) return std::optional<std::string>();
  return std::optional<std::string>(place.file);
}

CommandResult<void> check_local_service(const std::string& url) {
  auto checked = core::check_local_service(url);
  if (!checked) return Err{Error(checked.error())};
  return {};
}

}  // namespace vornic::commands
