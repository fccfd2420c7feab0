#include "commands/profiles.h"

#include <mutex>
#include <utility>

#include "runtime/task.h"
#include "shell/parsed_args.h"

namespace vornic::commands {

namespace {

// The copy of the entry with the same id, or the profile unchanged when the id is gone
// (an empty map changes nothing either).
void refresh_copy(std::optional<records::Profile>& copy, const records::ProfileMap& profiles) {
  if (!copy || profiles.empty()) return;
  if (auto found = profiles.find(copy->id); found != profiles.end()) copy = found->second;
}

void refresh_copy(records::ProfileSnapshot& copy, const records::ProfileMap& profiles) {
  if (!copy || profiles.empty()) return;
  if (auto found = profiles.find(copy->id); found != profiles.end())
    copy = std::make_shared<const records::Profile>(found->second);
}

}  // namespace

CommandResult<void> update_profiles(records::ProfileMap profiles, state::AppState& state) {
  records::ProfileSnapshot replaced_active;
  bool shrank = false;
  {
    auto all = write_or_recover(state.profiles, state::kProfilesLock);
    all->swap(profiles);
    shrank = profiles.size() / 2 > all->size();
    {
      auto fallback = write_or_recover(state.default_profile, state::kDefaultProfileLock);
      refresh_copy(*fallback, *all);
    }
    auto active = write_or_recover(state.active_profile, state::kActiveProfileLock);
    replaced_active = *active;
    refresh_copy(*active, *all);
    sync_profile_blocks(active->get());
  }
  // Freeing a large map takes long: a worker does it, holding no lock. A set that shrank
  // gives its memory back; one replaced by its like leaves it for the next.
  runtime::spawn([old = std::move(profiles), replaced = std::move(replaced_active), shrank]() mutable {
    const auto release = [&] {
      {
        auto gone = std::move(old);
      }
      replaced.reset();
    };
    if (shrank)
      shell::free_returning_memory(release);
    else
      release();
  }).detach();
  return {};
}

CommandResult<void> set_default_profile(std::optional<records::Uuid> profile_id, state::AppState& state) {
  auto all = read_or_recover(state.profiles, state::kProfilesLock);
  std::optional<records::Profile> chosen;
  if (profile_id && !all->empty()) {
    if (auto found = all->find(*profile_id); found != all->end()) chosen = found->second;
  }
  auto fallback = write_or_recover(state.default_profile, state::kDefaultProfileLock);
  *fallback = chosen;
  auto active = read_or_recover(state.active_profile, state::kActiveProfileLock);
  if (!*active) sync_profile_blocks(fallback->has_value() ? &**fallback : nullptr);
  return {};
}

CommandResult<std::string> get_active_profile(state::AppState& state) {
  records::ProfileSnapshot active = *read_or_recover(state.active_profile, state::kActiveProfileLock);
  return active ? records::to_text(*active) : std::string("null");
}

}  // namespace vornic::commands
