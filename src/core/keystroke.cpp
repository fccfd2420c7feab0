#include "core/keystroke.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/playback.h"
#include "hooks/binding_match.h"
#include "runtime/live_count.h"
#include "runtime/task.h"
#include "shell/log.h"

namespace vornic::core::keystroke {

namespace {

using records::Macro;
using records::Mapping;
using records::Uuid;
using runtime::CancellationToken;

bool ascii_iequals(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// A failed emit must not stop a play or a stop.
void emit_state(const shell::App& app, const Uuid& id, bool running) {
  try {
    (void)app.emit("macro-state-changed", shell::Json{{"id", id.to_string()}, {"running", running}});
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "macro-state-changed not sent: {}", e.what());
  }
}

// Removes `token` from the plays of `id`; true when it was there.
bool remove_token(RunningMacroMap& map, const Uuid& id, const CancellationToken& token) {
  auto it = map.find(id);
  if (it == map.end()) return false;
  auto& tokens = it->second;
  bool found = false;
  for (auto t = tokens.begin(); t != tokens.end(); ++t) {
    if (t->same_as(token)) {
      tokens.erase(t);
      found = true;
      break;
    }
  }
  if (tokens.empty()) map.erase(it);
  return found;
}

// Plays alive in this process, so callers can wait for every play to have ended.
struct LivePlays {
  runtime::LiveCount count;
  // The user's modifiers the live plays released (playback::lift_user_modifiers); pressed
  // again when the last of them ends, so that no play's keys meet them while another plays.
  std::uint8_t lifted = 0;
};
LivePlays& live_plays() {
  static LivePlays* plays = new LivePlays;  // never destroyed: detached plays may outlive main
  return *plays;
}

// One registered play. Its end (own token out of the map, `running` false) happens when the
// last reference goes, so it also happens when a pass fails or a continuation cannot start.
struct Play {
  RunningMacrosPtr running;
  std::shared_ptr<const Macro> macro;  // points into the snapshot it came from
  CancellationToken token;
  bool repeat = false;
  shell::App app;
  playback::HeldInput held;     // what the passes pressed and have not released
  playback::PassCursor cursor;  // where the current pass stands
  bool announced = true;        // `running` true has been emitted

  Play(RunningMacrosPtr r, std::shared_ptr<const Macro> m, CancellationToken t, bool rep, shell::App a)
      : running(std::move(r)), macro(std::move(m)), token(std::move(t)), repeat(rep), app(std::move(a)) {
    // Before the first step: the trigger's modifiers still held must not combine with it.
    live_plays().count.enter([](std::size_t) { live_plays().lifted |= playback::lift_user_modifiers(); });
  }
  Play(const Play&) = delete;
  Play& operator=(const Play&) = delete;

  ~Play() {
    try {
      // However the play ended, nothing it pressed stays down.
      held.release_all();
      {
        auto guard = running->lock();
        // Only this play's own token: a newer play of the same id stays registered.
        remove_token(*guard, macro->id, token);
      }
      emit_state(app, macro->id, false);
    } catch (...) {
      runtime::report_failure("macro play could not end cleanly");
    }
    live_plays().count.leave([](std::size_t left) {
      if (left != 0) return;
      try {
        playback::restore_user_modifiers(std::exchange(live_plays().lifted, 0));
      } catch (...) {
        runtime::report_failure("the user's modifiers could not be restored after a play");
      }
    });
  }
};

void run_passes(std::shared_ptr<Play> play, std::size_t max_steps = playback::kNoStepLimit);

// Plays pass after pass; a step that is not due yet leaves a timer behind instead of a
// waiting thread, and the play goes on on a worker when the timer fires. After `max_steps`
// steps sent without a wait, the rest goes on on a worker.
void run_passes(std::shared_ptr<Play> play, std::size_t max_steps) {
  auto clk = runtime::clock();
  for (;;) {
    const playback::PassState state =
        playback::continue_pass(*play->macro, play->token, play->cursor, *clk, &play->held, max_steps);
    if (!play->announced) {
      // A trigger's play says so once its first steps are out: the emit is not on the way
      // to the first input. The play is still held here, so its end comes after this.
      play->announced = true;
      emit_state(play->app, play->macro->id, true);
    }
    if (state == playback::PassState::Paused) {
      runtime::spawn([p = std::move(play)]() mutable { run_passes(std::move(p)); });
      return;
    }
    if (state == playback::PassState::Waiting) {
      const runtime::TimePoint due = play->cursor.due;
      clk->call_at(due, [p = std::move(play)]() mutable {
        runtime::spawn([p = std::move(p)]() mutable { run_passes(std::move(p)); });
      });
      return;
    }
    const bool waited = play->cursor.outcome.waited;
    play->cursor = {};
    if (!play->repeat || play->token.is_cancelled()) return;
    if (!waited) {
      // A pass that never waited would keep this worker forever; queue the next pass
      // behind whatever else waits for a worker.
      runtime::spawn([p = std::move(play)]() mutable { run_passes(std::move(p)); });
      return;
    }
  }
}

// The steps a trigger plays on the thread that handled it before the play moves to a
// worker: handing over to a sleeping worker costs tens of microseconds before the first
// input, while sending a few steps here holds the next event back by less than that.
constexpr std::size_t kStepsPlayedByTheTrigger = 4;

void start_play(std::shared_ptr<Play> play) {
  play->announced = false;
  run_passes(std::move(play), kStepsPlayedByTheTrigger);
}

Registration register_play_quietly(RunningMacros& running_macros, const Uuid& id, std::string_view mode,
                                   const CancellationToken& token, const shell::App& app);

const Mapping* first_key_match(const records::Profile& profile, const hooks::RawKeyEvent& event) {
  for (const Mapping& m : profile.mappings)
    if (hooks::key_trigger_matches(m.key, event)) return &m;
  return nullptr;
}

int sign_of(std::int32_t v) { return (v > 0) - (v < 0); }

bool mouse_trigger_matches(const Mapping& mapping, const records::MouseEventData& event) {
  const records::MouseEventData* t = mapping.key.trigger.mouse();
  if (t == nullptr) return false;
  if (t->device_id && (!event.device_id || *event.device_id != *t->device_id)) return false;
  if (t->button_flags != event.button_flags) return false;
  if ((t->button_flags == 0x400 || t->button_flags == 0x800) && sign_of(t->button_data) != sign_of(event.button_data))
    return false;
  return hooks::modifiers_match(mapping.key.modifier_flags, true, 0);
}

}  // namespace

bool is_hold_mode(std::string_view mode) { return ascii_iequals(mode, "hold"); }
bool is_toggle_mode(std::string_view mode) { return ascii_iequals(mode, "toggle"); }
bool is_repeating_mode(std::string_view mode) { return is_hold_mode(mode) || is_toggle_mode(mode); }

HeldKey HeldKey::of(const hooks::RawKeyEvent& event) {
  return HeldKey{event.scan_code, event.virtual_key, event.device_id};
}

std::size_t HeldKeyHash::operator()(const HeldKey& key) const noexcept {
  std::size_t h = std::hash<std::uint64_t>{}((std::uint64_t{key.scan_code} << 16) | key.virtual_key);
  if (key.device_id) h ^= std::hash<std::string>{}(*key.device_id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

KeystrokeHandler::KeystrokeHandler()
    : running_macros_(std::make_shared<RunningMacros>()), physical_key_down_(std::make_shared<HeldKeys>()) {}

std::vector<HeldKey> KeystrokeHandler::held_keys() const {
  std::lock_guard lock(physical_key_down_->mutex);
  std::vector<HeldKey> out;
  out.reserve(physical_key_down_->keys.size());
  for (const auto& [key, press] : physical_key_down_->keys) out.push_back(key);
  return out;
}

std::size_t KeystrokeHandler::end_holds_of_released_keys(bool (*is_down)(std::uint16_t vk), const shell::App& app) {
  std::vector<HeldPress> released;
  {
    std::lock_guard lock(physical_key_down_->mutex);
    auto& keys = physical_key_down_->keys;
    for (auto it = keys.begin(); it != keys.end();) {
      if (is_down(it->first.virtual_key)) {
        ++it;
        continue;
      }
      released.push_back(std::move(it->second));
      it = keys.erase(it);
    }
  }
  for (const HeldPress& press : released)
    if (press.hold_token) stop_play(*press.hold_macro, *press.hold_token, *running_macros_, app);
  return released.size();
}

bool KeystrokeHandler::handle_key_event(const hooks::RawKeyEvent& event, const records::Profile* profile,
                                        const records::MacroMapSnapshot& macros, const shell::App& app) {
  const HeldKey held = HeldKey::of(event);
  const Mapping* mapping = profile ? first_key_match(*profile, event) : nullptr;

  if ((event.flags & records::KEY_FLAG_RELEASED) != 0) {
    // The release ends what the press started, even when it no longer matches (the
    // modifiers changed, or the profile did, in between).
    std::optional<HeldPress> press;
    {
      std::lock_guard lock(physical_key_down_->mutex);
      auto& keys = physical_key_down_->keys;
      auto it = keys.find(held);
      if (it == keys.end()) {
        // The press and the release can come by different paths: a swallowed press from
        // the hook (no device), its release through raw input once the block is gone (with
        // the keyboard's device), or the other way round. Same key, other device: its press.
        it = std::find_if(keys.begin(), keys.end(), [&](const auto& entry) {
          return entry.first.scan_code == held.scan_code && entry.first.virtual_key == held.virtual_key;
        });
      }
      if (it != keys.end()) {
        press = std::move(it->second);
        keys.erase(it);
      }
    }
    if (press) {
      if (press->hold_token) stop_play(*press->hold_macro, *press->hold_token, *running_macros_, app);
    } else if (mapping != nullptr && is_hold_mode(mapping->mode)) {
      stop_macro_task(mapping->resource_id, *running_macros_, app);
    }
    return mapping != nullptr && mapping->block_input;
  }

  if (mapping == nullptr) return false;
  bool already_held;
  {
    std::lock_guard lock(physical_key_down_->mutex);
    already_held = !physical_key_down_->keys.try_emplace(held).second;
  }
  // Auto-repeat of a held key changes nothing for a repeating mode.
  if (already_held && is_repeating_mode(mapping->mode)) return mapping->block_input;

  auto started = run_mapping(running_macros_, *mapping, macros, app);
  if (started && is_hold_mode(mapping->mode)) {
    std::lock_guard lock(physical_key_down_->mutex);
    auto it = physical_key_down_->keys.find(held);
    if (it != physical_key_down_->keys.end()) it->second = HeldPress{started->id, std::move(started->token)};
  }
  return mapping->block_input;
}

bool KeystrokeHandler::handle_mouse_event(const records::MouseEventData& event, const records::Profile* profile,
                                          const records::MacroMapSnapshot& macros, const shell::App& app) {
  if (!profile) return false;
  for (const Mapping& m : profile->mappings) {
    if (!mouse_trigger_matches(m, event)) continue;
    run_mapping(running_macros_, m, macros, app);
    return m.block_input;
  }
  return false;
}

bool KeystrokeHandler::handle_hid_event(const hooks::HidReport& report, const records::Profile* profile,
                                        const records::MacroMapSnapshot& macros, const shell::App& app) {
  if (!profile) return false;
  for (const Mapping& m : profile->mappings) {
    if (!hooks::hid_trigger_matches(m.key, report)) continue;
    run_mapping(running_macros_, m, macros, app);
    return m.block_input;
  }
  return false;
}

std::optional<StartedPlay> run_mapping(const RunningMacrosPtr& running_macros, const Mapping& mapping,
                                       const records::MacroMapSnapshot& macros, const shell::App& app) {
  if (mapping.resource_type != "Macro") return std::nullopt;
  auto it = macros ? macros->find(mapping.resource_id) : records::MacroMap::const_iterator{};
  if (!macros || it == macros->end()) {
    log::warn(kLogTarget, "Macro {} not found for mapping", mapping.resource_id.to_string());
    return std::nullopt;
  }
  CancellationToken token;
  // Registered here, in the order of the events, so a stop that follows finds it even
  // before the play's task has run.
  if (register_play_quietly(*running_macros, it->second.id, mapping.mode, token, app) != Registration::Registered)
    return std::nullopt;
  StartedPlay started{it->second.id, token};
  start_play(std::make_shared<Play>(running_macros, std::shared_ptr<const Macro>(macros, &it->second), std::move(token),
                                    is_repeating_mode(mapping.mode), app));
  return started;
}

namespace {

// register_play without the `running` true of a registration, for a play that emits it itself.
Registration register_play_quietly(RunningMacros& running_macros, const Uuid& id, std::string_view mode,
                                   const CancellationToken& token, const shell::App& app) {
  auto guard = running_macros.lock();
  auto it = guard->find(id);
  if (it != guard->end() && is_repeating_mode(mode)) {
    // The second trigger of a repeating mapping stops the macro.
    const std::vector<CancellationToken> tokens = std::move(it->second);
    guard->erase(it);
    for (const auto& t : tokens) t.cancel();
    emit_state(app, id, false);
    return Registration::StoppedRunning;
  }
  (*guard)[id].push_back(token.clone());
  return Registration::Registered;
}

}  // namespace

Registration register_play(RunningMacros& running_macros, const Uuid& id, std::string_view mode,
                           const CancellationToken& token, const shell::App& app) {
  const Registration r = register_play_quietly(running_macros, id, mode, token, app);
  if (r == Registration::Registered) emit_state(app, id, true);
  return r;
}

void play_registered(RunningMacrosPtr running_macros, Macro macro, CancellationToken token, bool repeat,
                     shell::App app) {
  run_passes(std::make_shared<Play>(std::move(running_macros), std::make_shared<const Macro>(std::move(macro)),
                                    std::move(token), repeat, std::move(app)));
}

void run_macro(RunningMacrosPtr running_macros, Macro macro, std::string mode, CancellationToken token, bool repeat,
               shell::App app) {
  if (register_play(*running_macros, macro.id, mode, token, app) != Registration::Registered) return;
  play_registered(std::move(running_macros), std::move(macro), std::move(token), repeat, std::move(app));
}

void stop_macro_task(const Uuid& id, RunningMacros& running_macros, const shell::App& app) {
  auto guard = running_macros.lock();
  auto it = guard->find(id);
  if (it == guard->end()) return;
  const std::vector<CancellationToken> tokens = std::move(it->second);
  guard->erase(it);
  for (const auto& t : tokens) t.cancel();
  emit_state(app, id, false);
}

void stop_play(const Uuid& id, const CancellationToken& token, RunningMacros& running_macros, const shell::App& app) {
  auto guard = running_macros.lock();
  token.cancel();
  if (remove_token(*guard, id, token)) emit_state(app, id, false);
}

void stop_all_running_macros(RunningMacros& running_macros) {
  RunningMacroMap taken;
  {
    auto guard = running_macros.lock();
    taken.swap(*guard);
    for (const auto& [id, tokens] : taken)
      for (const auto& t : tokens) t.cancel();
  }
}

bool wait_for_plays_to_end(std::chrono::milliseconds real_timeout) {
  return live_plays().count.wait_for_zero(real_timeout);
}

std::vector<Uuid> running_macro_ids(RunningMacros& running_macros) {
  auto guard = running_macros.lock();
  std::vector<Uuid> ids;
  ids.reserve(guard->size());
  for (const auto& [id, tokens] : *guard) ids.push_back(id);
  return ids;
}

}  // namespace vornic::core::keystroke
