// The keystroke handler: finds the first mapping of the active profile that a key, mouse or
// HID event triggers and starts, repeats, toggles or stops that mapping's macro. It never
// plays input itself: plays run as tasks on the runtime (core/playback.h plays the steps).
//
// Plays are registered in `running_macros` by the handler itself, before their task is
// spawned, so a stop that follows a start in the order of the events always finds it.
// Log target: vornic::core::keystroke.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hooks/channels.h"
#include "records/input.h"
#include "records/profile.h"
#include "records/uuid.h"
#include "runtime/async_mutex.h"
#include "runtime/cancellation_token.h"
#include "shell/app.h"

namespace vornic::core::keystroke {

inline constexpr std::string_view kLogTarget = "vornic::core::keystroke";

// "hold" or "toggle": exactly that length, ASCII letters in any case.
bool is_hold_mode(std::string_view mode);
bool is_toggle_mode(std::string_view mode);
bool is_repeating_mode(std::string_view mode);

// The plays of each macro id, one token per play. Usually one; a macro played once and
// triggered again while it still plays has two, and each stays reachable by every stop.
using RunningMacroMap = std::unordered_map<records::Uuid, std::vector<runtime::CancellationToken>, records::UuidHash>;
using RunningMacros = runtime::AsyncMutex<RunningMacroMap>;
using RunningMacrosPtr = std::shared_ptr<RunningMacros>;

// A key whose press the handler has seen and whose release it has not. One key of two
// keyboards is held twice.
struct HeldKey {
  std::uint32_t scan_code = 0;
  std::uint16_t virtual_key = 0;
  std::optional<std::string> device_id;

  static HeldKey of(const hooks::RawKeyEvent& event);
  bool operator==(const HeldKey&) const = default;
};

struct HeldKeyHash {
  std::size_t operator()(const HeldKey& key) const noexcept;
};

// What a held key's press started under a "hold" mapping: the play its release stops,
// whatever mapping (if any) the release matches.
struct HeldPress {
  std::optional<records::Uuid> hold_macro;
  std::optional<runtime::CancellationToken> hold_token;
};

using HeldKeyMap = std::unordered_map<HeldKey, HeldPress, HeldKeyHash>;

// A play that registered: its macro id and token.
struct StartedPlay {
  records::Uuid id;
  runtime::CancellationToken token;
};

class KeystrokeHandler {
 public:
  // No running macros, no held keys.
  KeystrokeHandler();
  static std::shared_ptr<KeystrokeHandler> create() { return std::make_shared<KeystrokeHandler>(); }

  // Each returns the `block_input` of the mapping it acted on; false when no mapping matched
  // or there is no profile (null). None waits for a macro, and none copies the macros: a
  // play keeps the snapshot its macro belongs to.
  bool handle_key_event(const hooks::RawKeyEvent& event, const records::Profile* profile,
                        const records::MacroMapSnapshot& macros, const shell::App& app);
  bool handle_mouse_event(const records::MouseEventData& event, const records::Profile* profile,
                          const records::MacroMapSnapshot& macros, const shell::App& app);
  bool handle_hid_event(const hooks::HidReport& report, const records::Profile* profile,
                        const records::MacroMapSnapshot& macros, const shell::App& app);

  const RunningMacrosPtr& running_macros() const { return running_macros_; }

  // The held keys now (a copy).
  std::vector<HeldKey> held_keys() const;

  // After lost key events: forgets every held key that `is_down` says is up and stops the
  // hold play its press started. Returns how many keys it forgot.
  std::size_t end_holds_of_released_keys(bool (*is_down)(std::uint16_t vk), const shell::App& app);

 private:
  struct HeldKeys {
    std::mutex mutex;  // held only around one lookup, insertion or removal
    HeldKeyMap keys;
  };

  RunningMacrosPtr running_macros_;
  std::shared_ptr<HeldKeys> physical_key_down_;
};

// Starts the mapping's resource: for `resource_type` exactly "Macro" found in `macros`,
// registers a play (or, for a repeating mode whose macro already plays, stops that play)
// and spawns it. Returns the registered play; nothing when none started.
std::optional<StartedPlay> run_mapping(const RunningMacrosPtr& running_macros, const records::Mapping& mapping,
                                       const records::MacroMapSnapshot& macros, const shell::App& app);

// --- Plays

// The registration of a play. A repeating mode whose macro already plays stops every play
// of that id instead (emitting `running` false) and registers nothing. Otherwise the token
// joins the id's plays and `running` true is emitted.
enum class Registration { Registered, StoppedRunning };
Registration register_play(RunningMacros& running_macros, const records::Uuid& id, std::string_view mode,
                           const runtime::CancellationToken& token, const shell::App& app);

// Plays a registered play to its end: once, or pass after pass until the token is
// cancelled. At the end its own token leaves the map and `running` false is emitted, however
// the play ended. Passes that never waited give the worker back between passes.
void play_registered(RunningMacrosPtr running_macros, records::Macro macro, runtime::CancellationToken token,
                     bool repeat, shell::App app);

// The whole play task: registration, then play_registered when it registered.
void run_macro(RunningMacrosPtr running_macros, records::Macro macro, std::string mode,
               runtime::CancellationToken token, bool repeat, shell::App app);

// --- Stops

// Stops every play of `id`: removes the entry, cancels its tokens and emits `running`
// false once when there was one. Nothing when the macro does not play.
void stop_macro_task(const records::Uuid& id, RunningMacros& running_macros, const shell::App& app);
// Stops one play: cancels `token`, and when it was still registered under `id` removes it
// and emits `running` false.
void stop_play(const records::Uuid& id, const runtime::CancellationToken& token, RunningMacros& running_macros,
               const shell::App& app);
// Cancels every play and empties the map; emits nothing (each play reports its own end).
void stop_all_running_macros(RunningMacros& running_macros);

// Waits (on a condition) until no play is alive in the process, its end reported; false
// when some still plays after `real_timeout`. For tests and an orderly shutdown.
bool wait_for_plays_to_end(std::chrono::milliseconds real_timeout = std::chrono::seconds(10));

// The ids that play now, in the map's order.
std::vector<records::Uuid> running_macro_ids(RunningMacros& running_macros);

}  // namespace vornic::core::keystroke
