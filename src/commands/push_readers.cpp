#include "commands/push_readers.h"

namespace vornic::commands {

std::unique_ptr<shell::RunReader> push_reader(std::string_view command) {
  if (command == "update_macros") return std::make_unique<RecordRuns<records::MacroMap>>("macros");
  if (command == "update_profiles") return std::make_unique<RecordRuns<records::ProfileMap>>("profiles");
  return nullptr;
}

}  // namespace vornic::commands
