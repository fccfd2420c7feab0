#include "commands/profiles.h"

namespace vornic::commands {

CommandResult<void> update_profiles(records::ProfileMap, state::AppState&) {
  return not_built("update_profiles");
}

CommandResult<void> set_default_profile(std::optional<records::Uuid>, state::AppState&) {
  return not_built("set_default_profile");
}

CommandResult<std::string> get_active_profile(state::AppState&) { return not_built("get_active_profile"); }

}  // namespace vornic::commands
