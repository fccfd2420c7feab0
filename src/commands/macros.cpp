#include "commands/macros.h"

#include <fmt/format.h>

#include <utility>

#include "runtime/task.h"
#include "shell/parsed_args.h"

namespace vornic::commands {

namespace ks = core::keystroke;

CommandResult<void> update_macros(records::MacroMap macros, state::AppState& state) {
  const std::size_t count = macros.size();
  records::MacroMapSnapshot next = std::make_shared<const records::MacroMap>(std::move(macros));
  {
    auto guard = write_or_recover(state.macros, state::kMacrosLock);
    guard->swap(next);
  }
  // Freeing a large map takes long: a worker does it, unless a dispatcher or a play still
  // holds the old snapshot, which then goes with its last reader. A set that shrank gives
  // its memory back; one replaced by its like leaves it for the next.
  const bool shrank = next && next->size() / 2 > count;
  runtime::spawn([old = std::move(next), shrank]() mutable {
    if (shrank)
      shell::free_returning_memory([&] { old.reset(); });
    else
      old.reset();
  }).detach();
  return {};
}

CommandResult<void> stop_macro(const std::string& macro_id, const KeystrokeHandlerPtr& handler, shell::App app) {
  auto id = records::Uuid::parse(macro_id);
  if (!id) return Err<Error>{Error(fmt::format("Invalid macro ID: {}", id.error()))};
  ks::stop_macro_task(*id, *handler->running_macros(), app);
  return {};
}

CommandResult<std::vector<std::string>> get_running_macro_ids(const KeystrokeHandlerPtr& handler) {
  std::vector<std::string> out;
  for (const auto& id : ks::running_macro_ids(*handler->running_macros())) out.push_back(id.to_string());
  return out;
}

CommandResult<void> stop_all_macros(const KeystrokeHandlerPtr& handler) {
  ks::stop_all_running_macros(*handler->running_macros());
  return {};
}

}  // namespace vornic::commands
