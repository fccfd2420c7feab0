#include "commands/macros.h"

#include <fmt/format.h>

#include <atomic>
#include <utility>

#include "runtime/task.h"
#include "shell/parsed_args.h"

namespace vornic::commands {

namespace ks = core::keystroke;

namespace {

// Freeing a large map takes long: a worker does it, unless a dispatcher or a play still holds
// the old snapshot, which then goes with its last reader. A set that shrank gives its memory
// back; one replaced by its like leaves it for the next.
void free_later(records::MacroMapSnapshot old, bool shrank) {
  if (!old) return;
  runtime::spawn([old = std::move(old), shrank]() mutable {
    if (shrank)
      shell::free_returning_memory([&] { old.reset(); });
    else
      old.reset();
  }).detach();
}

void apply_changes(records::MacroMap& map, records::MacroMap& changed, const std::vector<records::Uuid>& removed) {
  for (const auto& id : removed) map.erase(id);
  for (auto& [id, macro] : changed) map.insert_or_assign(id, std::move(macro));
}

}  // namespace

CommandResult<std::uint64_t> update_macros(records::MacroMap macros, state::AppState& state) {
  const std::size_t count = macros.size();
  // Not a const object: a later change of a few records may be made to it in place.
  records::MacroMapSnapshot next = std::make_shared<records::MacroMap>(std::move(macros));
  std::uint64_t set = 0;
  {
    auto guard = write_or_recover(state.macros, state::kMacrosLock);
    guard->swap(next);
    set = state.macros_set.load(std::memory_order_relaxed) + 1;
    state.macros_set.store(set, std::memory_order_relaxed);
  }
  const bool shrank = next && next->size() / 2 > count;
  free_later(std::move(next), shrank);
  return set;
}

CommandResult<std::uint64_t> patch_macros(std::uint64_t base, records::MacroMap changed,
                                          std::vector<records::Uuid> removed, state::AppState& state) {
  const auto stale = [&](std::uint64_t held) {
    return Err<Error>{
        Error(fmt::format("{}: the change follows push {}, the core holds push {}", kStaleMacroSet, base, held))};
  };
  records::MacroMapSnapshot held;
  {
    auto guard = write_or_recover(state.macros, state::kMacrosLock);
    const std::uint64_t current = state.macros_set.load(std::memory_order_relaxed);
    if (current != base) return stale(current);
    if (guard->use_count() == 1) {
      // Nobody else holds the map, and nobody can take it while the lock is held: it is
      // changed where it is, the records that did not change neither copied nor read. The
      // fence pairs with the release of the last reader that let it go.
      std::atomic_thread_fence(std::memory_order_acquire);
      apply_changes(const_cast<records::MacroMap&>(**guard), changed, removed);
      state.macros_set.store(current + 1, std::memory_order_relaxed);
      return current + 1;
    }
    held = *guard;
  }
  // A play or a dispatcher still reads the set: the change goes to a copy, made outside the
  // lock so that the input side's readers do not wait for it.
  auto copy = std::make_shared<records::MacroMap>(*held);
  apply_changes(*copy, changed, removed);
  records::MacroMapSnapshot next = std::move(copy);
  {
    auto guard = write_or_recover(state.macros, state::kMacrosLock);
    const std::uint64_t current = state.macros_set.load(std::memory_order_relaxed);
    // Pushes are applied one after another, so the set is still the one copied; were it not,
    // the change is refused as one that follows another set.
    if (current != base || guard->get() != held.get()) return stale(current);
    guard->swap(next);
    state.macros_set.store(current + 1, std::memory_order_relaxed);
  }
  held.reset();
  free_later(std::move(next), false);
  return base + 1;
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
