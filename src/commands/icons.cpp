#include "commands/icons.h"

namespace vornic::commands {

CommandResult<std::optional<std::string>> get_app_icon(const std::string&, shell::App) {
  return not_built("get_app_icon");
}

}  // namespace vornic::commands
