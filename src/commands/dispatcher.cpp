/*
 * Finds a command by name in a fixed table and runs its row, which reads the arguments, calls the
 * body and answers through the call's responder. A row runs directly on the main thread, as a
 * detached task, or in two halves: a worker reads a record push and the main thread applies it.
 * Pushes and main-thread calls share one queue for each application, so a call sent after a push
 * sees its effect even when reading the push takes long. Task rows stay outside that queue and
 * keep no order with pushes.
 */
#include "commands/dispatcher.h"

#include <fmt/format.h>

#include <array>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "commands/args.h"
#include "commands/auth.h"
#include "commands/hid.h"
#include "commands/hotkey_capture.h"
#include "commands/icons.h"
#include "commands/input.h"
#include "commands/macros.h"
#include "commands/processes.h"
#include "commands/profiles.h"
#include "commands/recording.h"
#include "commands/scripts.h"
#include "commands/settings.h"
#include "commands/updates.h"
#include "commands/window.h"
#include "core/focus.h"
#include "error.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "shell/parsed_args.h"
#include "state.h"

namespace vornic::commands {

namespace {

using shell::Invocation;
using shell::Json;

// ---------------------------------------------------------------- replies

Json to_reply(Json value) { return value; }
Json to_reply(bool value) { return value; }
Json to_reply(std::uint32_t value) { return value; }
Json to_reply(std::uint64_t value) { return value; }
// The text goes out as a JSON string, quotes included. Text that is already JSON has to travel as
// JsonText or through resolve_text.
Json to_reply(std::string value) { return Json(std::move(value)); }
Json to_reply(const ProcessInfo& info) { return to_json(info); }
template <class T>
Json to_reply(std::optional<T> value) {
  // None is answered as JSON null, so the interface cannot tell it from a command that returns
  // nothing.
  return value ? to_reply(std::move(*value)) : Json(nullptr);
}
template <class T>
Json to_reply(std::vector<T> values) {
  // Made an array explicitly: a default value would be JSON null, and an empty list has to be
  // answered as [].
  Json out = Json::array();
  for (auto& v : values) out.push_back(to_reply(std::move(v)));
  return out;
}

// How a body's failure reaches the interface.
enum class Failure {
  Logged,  // an AppError: logged with its causes, the top-level text answered
  Bare,    // the message text, not logged
};

// For errors of command bodies. Argument errors do not pass here: they reject with their text
// directly.
void answer_failure(const Invocation& call, Error error, Failure form) {
  if (form == Failure::Logged) {
    call.responder.reject(AppError::from(std::move(error)).serialize());
  } else {
    call.responder.reject(Json(error.message()));
  }
}

// The general form. The overloads below for JSON text and for void are not templates, so they win
// when both fit.
template <class T>
void answer(const Invocation& call, CommandResult<T> outcome, Failure form = Failure::Logged) {
  if (!outcome) return answer_failure(call, std::move(outcome).error(), form);
  call.responder.resolve(to_reply(std::move(outcome).value()));
}

// The core's own text goes out as written.
void answer(const Invocation& call, CommandResult<JsonText> outcome, Failure form = Failure::Logged) {
  if (!outcome) return answer_failure(call, std::move(outcome).error(), form);
  call.responder.resolve_text(std::move(outcome).value().text);
}

void answer(const Invocation& call, CommandResult<void> outcome, Failure form = Failure::Logged) {
  if (!outcome) return answer_failure(call, std::move(outcome).error(), form);
  // A command without a result still has to answer, so that the interface's call completes.
  call.responder.resolve(Json(nullptr));
}

// ---------------------------------------------------------------- arguments

// A managed state under its argument key; the error names the key and the command.
template <class T>
Result<T*> managed(const Invocation& call, std::string_view key) {
  // The pointer is borrowed from the application. When the state type is itself a smart pointer,
  // the result is a pointer to that pointer, which is why some rows dereference twice.
  if (T* value = call.app.try_state<T>()) return value;
  return err(fmt::format("state not managed for field `{}` on command `{}`; it must be registered before use", key,
                         call.command));
}

// Reads one argument; at the first failure the call is answered with its error and the row
// ends without running its body.
#define QV_ARG(var, expr)                                       \
  auto var##_read = (expr);                                     \
  if (!var##_read) {                                            \
    call.responder.reject(Json(std::move(var##_read).error())); \
    return;                                                     \
  }                                                             \
  auto var = std::move(var##_read).value()

// ---------------------------------------------------------------- rows

void row_send_key(Invocation& call) {
  Args a(call.command, call.payload);
  // Arguments are read in the order written, so with several bad ones the first decides the
  // answer. A `vk` of 70000 is outside u16: the call is rejected, the later arguments are not read
  // and no key is sent.
  QV_ARG(vk, a.u16("vk"));
  QV_ARG(scan_code, a.u32("scanCode"));
  QV_ARG(flags, a.u32("flags"));
  answer(call, send_key(vk, scan_code, flags));
}

void row_block_key(Invocation& call) {
  Args a(call.command, call.payload);
  QV_ARG(vk, a.u16("vk"));
  QV_ARG(scan_code, a.u32("scanCode"));
  answer(call, block_key(vk, scan_code));
}

void row_get_key_name(Invocation& call) {
  Args a(call.command, call.payload);
  QV_ARG(scan_code, a.u32("scanCode"));
  QV_ARG(virtual_key, a.u16("virtualKey"));
  answer(call, get_key_name(scan_code, virtual_key));
}

void row_unblock_key(Invocation& call) {
  Args a(call.command, call.payload);
  QV_ARG(vk, a.u16("vk"));
  QV_ARG(scan_code, a.u32("scanCode"));
  answer(call, unblock_key(vk, scan_code));
}

void row_get_hid_devices(Invocation& call) { answer(call, get_hid_devices()); }

void row_set_ignored_hid_devices(Invocation& call) {
  Args a(call.command, call.payload);
  QV_ARG(ignored, a.texts("ignored"));
  answer(call, set_ignored_hid_devices(std::move(ignored)));
}

// A record push: its reader (parse and record read, the long part) runs on a worker and
// hands back what the main thread then applies.
using Apply = std::function<void()>;

// The worker's half of a whole-set push. It returns the main thread's half, or an empty function
// when the call has already been answered with an error, so callers test the result before calling
// it.
template <class Map, class Read, class Update>
Apply read_push(Invocation& call, Read read, Update update) {
  if (auto parsed = shell::parse_message_payload(call.payload); !parsed) {
    call.responder.reject(Json(parsed.error()));
    return {};
  }
  // The arguments hold a reference to the payload, so nothing may be read through them once it is
  // replaced below.
  Args a(call.command, call.payload);
  Result<Map> records = read(a);
  call.payload = shell::Payload();  // the message's buffers go now, before the records are applied
  if (!records) {
    call.responder.reject(Json(std::move(records).error()));
    return {};
  }
  // The call is captured by reference, so whoever keeps this function must keep the call alive at
  // the same address. The records sit behind a shared pointer because std::function must be
  // copyable and copying the whole map would be costly. They are moved out when it runs, so it may
  // run just once.
  return [&call, records = std::make_shared<Map>(std::move(records).value()), update] {
    // Looked up here and not in the reader, so the state is touched on the thread that applies the
    // push.
    QV_ARG(state, managed<state::AppState>(call, "state"));
    answer(call, update(std::move(*records), *state));
  };
}

Apply read_update_macros(Invocation& call) {
  return read_push<records::MacroMap>(call, [](Args& a) { return a.macros("macros"); }, update_macros);
}

Apply read_update_profiles(Invocation& call) {
  return read_push<records::ProfileMap>(call, [](Args& a) { return a.profiles("profiles"); }, update_profiles);
}

// A push of the macros changed since push `base`: small, so read whole, and applied in order
// with the whole-set pushes, whose numbers it follows.
Apply read_patch_macros(Invocation& call) {
  if (auto parsed = shell::parse_message_payload(call.payload); !parsed) {
    call.responder.reject(Json(parsed.error()));
    return {};
  }
  // Ends the read early: frees the message, rejects the call and returns the empty function that
  // means already answered.
  const auto refuse = [&](std::string why) {
    call.payload = shell::Payload();
    call.responder.reject(Json(std::move(why)));
    return Apply{};
  };
  Args a(call.command, call.payload);
  // The argument macro is not usable here: it leaves with a plain return, and this function has to
  // return an Apply.
  auto base = a.u64("base");
  if (!base) return refuse(std::move(base).error());
  auto removed_texts = a.texts("removed");
  if (!removed_texts) return refuse(std::move(removed_texts).error());
  std::vector<records::Uuid> removed;
  // All ids are parsed before anything is applied, so one malformed id refuses the whole patch and
  // leaves the state as it was. The reason starts with the offending text, to show which entry of
  // the list failed.
  for (const auto& text : *removed_texts) {
    auto id = records::Uuid::parse(text);
    if (!id) return refuse(a.invalid("removed", fmt::format("{}: {}", text, id.error())));
    removed.push_back(*id);
  }
  auto changed = a.macros("macros");
  if (!changed) return refuse(std::move(changed).error());
  call.payload = shell::Payload();
  // Same rules as for a whole-set push: the call must outlive the function, and the records are
  // moved out on its single run. `base` is copied, since the Result that holds it ends with the
  // reader.
  return [&call, base = *base, changed = std::make_shared<records::MacroMap>(std::move(changed).value()),
          removed = std::make_shared<std::vector<records::Uuid>>(std::move(removed))] {
    QV_ARG(state, managed<state::AppState>(call, "state"));
    // Bare: the interface tells a change that follows another set by the text's start.
    answer(call, patch_macros(base, std::move(*changed), std::move(*removed), *state), Failure::Bare);
  };
}

// Both halves one after the other on the calling thread. An empty result means the reader has
// already answered.
void row_patch_macros(Invocation& call) {
  if (Apply apply = read_patch_macros(call)) apply();
}

void row_update_macros(Invocation& call) {
  if (Apply apply = read_update_macros(call)) apply();
}

void row_update_profiles(Invocation& call) {
  if (Apply apply = read_update_profiles(call)) apply();
}

void row_set_default_profile(Invocation& call) {
  Args a(call.command, call.payload);
  // Absent and null both arrive as none and are passed on as such; a malformed id is rejected
  // before the state is touched.
  QV_ARG(profile_id, a.optional_uuid("profileId"));
  QV_ARG(state, managed<state::AppState>(call, "state"));
  auto done = set_default_profile(profile_id, *state);
  // The default is the last of a push: with no profile active yet, one is chosen now, so
  // mappings work (and the status bar names the profile) before the first focus change.
  if (done) core::choose_profile_when_none(call.app);
  // Moved only now, because the test above still needs it. The interface therefore hears of
  // success after a profile has been chosen.
  answer(call, std::move(done));
}

void row_get_active_profile(Invocation& call) {
  QV_ARG(state, managed<state::AppState>(call, "state"));
  auto text = get_active_profile(*state);
  if (!text) return answer_failure(call, std::move(text).error(), Failure::Logged);
  // Sent as written. Passed through the general answer, a string would be quoted again and reach
  // the interface as text instead of an object.
  call.responder.resolve_text(std::move(text).value());
}

void row_get_app_icon(Invocation& call) {
  Args a(call.command, call.payload);
  QV_ARG(path, a.text("path"));
  answer(call, get_app_icon(path, call.app));
}

void row_get_running_processes(Invocation& call) { answer(call, get_running_processes()); }

void row_save_auth_token(Invocation& call) {
  Args a(call.command, call.payload);
  QV_ARG(token, a.text("token"));
  answer(call, save_auth_token(token));
}

void row_get_auth_token(Invocation& call) { answer(call, get_auth_token()); }

void row_clear_auth_token(Invocation& call) { answer(call, clear_auth_token()); }

void row_get_auth_token_file(Invocation& call) { answer(call, get_auth_token_file()); }
void row_check_local_service(Invocation& call) {
  Args a(call.command, call.payload);
  QV_ARG(url, a.text("url"));
  answer(call, check_local_service(url));
}

void row_set_close_to_tray(Invocation& call) {
  Args a(call.command, call.payload);
  // The state is looked up before the argument is read, so an unregistered state is reported ahead
  // of a bad `enabled`.
  QV_ARG(state, managed<state::AppState>(call, "state"));
  QV_ARG(enabled, a.boolean("enabled"));
  answer(call, set_close_to_tray(*state, enabled));
}

void row_get_close_to_tray(Invocation& call) { answer(call, get_close_to_tray()); }

void row_set_stop_macros_on_focus_change(Invocation& call) {
  Args a(call.command, call.payload);
  QV_ARG(state, managed<state::AppState>(call, "state"));
  QV_ARG(enabled, a.boolean("enabled"));
  answer(call, set_stop_macros_on_focus_change(*state, enabled));
}

void row_get_stop_macros_on_focus_change(Invocation& call) {
  QV_ARG(state, managed<state::AppState>(call, "state"));
  answer(call, get_stop_macros_on_focus_change(*state));
}

void row_set_panic_stop_on_desktop_switch(Invocation& call) {
  Args a(call.command, call.payload);
  QV_ARG(state, managed<state::AppState>(call, "state"));
  QV_ARG(enabled, a.boolean("enabled"));
  answer(call, set_panic_stop_on_desktop_switch(*state, enabled));
}

void row_get_panic_stop_on_desktop_switch(Invocation& call) {
  QV_ARG(state, managed<state::AppState>(call, "state"));
  answer(call, get_panic_stop_on_desktop_switch(*state));
}

void row_save_server_index(Invocation& call) {
  Args a(call.command, call.payload);
  QV_ARG(index, a.u32("index"));
  answer(call, save_server_index(index));
}

void row_get_server_index(Invocation& call) { answer(call, get_server_index()); }

void row_save_ui_theme_pref(Invocation& call) {
  Args a(call.command, call.payload);
  QV_ARG(theme, a.text("theme"));
  answer(call, save_ui_theme_pref(theme), Failure::Bare);
}

void row_main_window_minimize(Invocation& call) { answer(call, main_window_minimize(call.app), Failure::Bare); }

void row_get_tray_available(Invocation& call) { answer(call, get_tray_available(call.app)); }

void row_main_window_toggle_maximize(Invocation& call) {
  answer(call, main_window_toggle_maximize(call.app), Failure::Bare);
}

void row_get_api_type_definitions(Invocation& call) { answer(call, get_api_type_definitions()); }

// --- asynchronous rows

void row_run_script(Invocation& call) {
  Args a(call.command, call.payload);
  QV_ARG(script_id, a.text("scriptId"));
  QV_ARG(script_body, a.text("scriptBody"));
  // Moves the object out of the payload instead of copying it, so this argument can be read once
  // only.
  QV_ARG(script_state, a.optional_object("scriptState"));
  QV_ARG(engine, managed<ScriptEnginePtr>(call, "engine"));
  answer(call, run_script(script_id, std::move(script_body), std::move(script_state), *engine));
}

void row_stop_script(Invocation& call) {
  Args a(call.command, call.payload);
  QV_ARG(script_id, a.text("scriptId"));
  QV_ARG(engine, managed<ScriptEnginePtr>(call, "engine"));
  answer(call, stop_script(script_id, *engine));
}

void row_stop_all_scripts(Invocation& call) {
  QV_ARG(engine, managed<ScriptEnginePtr>(call, "engine"));
  answer(call, stop_all_scripts(*engine));
}

void row_get_running_script_ids(Invocation& call) {
  QV_ARG(engine, managed<ScriptEnginePtr>(call, "engine"));
  answer(call, get_running_script_ids(*engine));
}

void row_get_running_script_count(Invocation& call) {
  QV_ARG(engine, managed<ScriptEnginePtr>(call, "engine"));
  answer(call, get_running_script_count(*engine));
}

// The script commands that take only the script's id.
template <auto Command>
void row_script_by_id(Invocation& call) {
  // The command is a template argument, so each instance is a plain function whose address fits
  // the table. A lambda capturing the command would not convert to that pointer.
  Args a(call.command, call.payload);
  QV_ARG(script_id, a.text("scriptId"));
  QV_ARG(engine, managed<ScriptEnginePtr>(call, "engine"));
  answer(call, Command(script_id, *engine));
}

void row_script_ui_action(Invocation& call) {
  Args a(call.command, call.payload);
  QV_ARG(script_id, a.text("scriptId"));
  QV_ARG(element_id, a.text("elementId"));
  QV_ARG(value, a.text("value"));
  QV_ARG(engine, managed<ScriptEnginePtr>(call, "engine"));
  answer(call, script_ui_action(script_id, element_id, value, *engine));
}

void row_stop_macro(Invocation& call) {
  Args a(call.command, call.payload);
  QV_ARG(macro_id, a.text("macroId"));
  QV_ARG(handler, managed<KeystrokeHandlerPtr>(call, "handler"));
  answer(call, stop_macro(macro_id, *handler, call.app));
}

void row_get_running_macro_ids(Invocation& call) {
  QV_ARG(handler, managed<KeystrokeHandlerPtr>(call, "handler"));
  answer(call, get_running_macro_ids(*handler));
}

void row_stop_all_macros(Invocation& call) {
  QV_ARG(handler, managed<KeystrokeHandlerPtr>(call, "handler"));
  answer(call, stop_all_macros(*handler));
}

void row_start_recording(Invocation& call) {
  QV_ARG(recording, managed<RecordingState>(call, "recording"));
  answer(call, start_recording(call.app, *recording));
}

void row_stop_recording(Invocation& call) {
  QV_ARG(recording, managed<RecordingState>(call, "recording"));
  answer(call, stop_recording(*recording));
}

void row_start_hotkey_capture(Invocation& call) {
  QV_ARG(capture, managed<HotkeyCaptureState>(call, "capture"));
  answer(call, start_hotkey_capture(call.app, *capture));
}

void row_stop_hotkey_capture(Invocation& call) {
  QV_ARG(capture, managed<HotkeyCaptureState>(call, "capture"));
  answer(call, stop_hotkey_capture(*capture));
}

void row_check_for_update(Invocation& call) {
  QV_ARG(state, managed<UpdateStatePtr>(call, "update"));
  // The first dereference gives the shared pointer's holder, the second the update state itself.
  answer(call, check_for_update(**state), Failure::Bare);
}

void row_download_and_install_update(Invocation& call) {
  Args a(call.command, call.payload);
  QV_ARG(version, a.text("version"));
  QV_ARG(state, managed<UpdateStatePtr>(call, "update"));
  answer(call, download_and_install_update(version, **state, call.app), Failure::Bare);
}

void row_restart(Invocation& call) {
  QV_ARG(state, managed<UpdateStatePtr>(call, "update"));
  answer(call, restart(**state, call.app), Failure::Bare);
}

#undef QV_ARG

// ---------------------------------------------------------------- the table

struct Row {
  // Matched exactly, case included. A new name must also fit the length limits below, or it will
  // not be found.
  std::string_view name;
  Runs runs;
  // Plain function pointers keep the table a compile-time constant. An ordered row must also set
  // `read`, which the dispatcher calls without testing it for null.
  void (*run)(Invocation& call);
  // For Runs::Ordered: the worker's part, whose result the main thread applies in order.
  Apply (*read)(Invocation& call) = nullptr;
};

// The size is written out and has to grow with each new row. Too many rows fail to compile; too
// few compile and leave blank entries, which would show up as empty names in the list of commands.
constexpr std::array<Row, 52> kRows{{
    {"send_key", Runs::Main, row_send_key},
    {"block_key", Runs::Main, row_block_key},
    {"get_key_name", Runs::Main, row_get_key_name},
    {"unblock_key", Runs::Main, row_unblock_key},
    {"get_hid_devices", Runs::Main, row_get_hid_devices},
    {"set_ignored_hid_devices", Runs::Main, row_set_ignored_hid_devices},
    {"update_macros", Runs::Ordered, row_update_macros, read_update_macros},
    {"patch_macros", Runs::Ordered, row_patch_macros, read_patch_macros},
    {"update_profiles", Runs::Ordered, row_update_profiles, read_update_profiles},
    {"set_default_profile", Runs::Main, row_set_default_profile},
    {"get_active_profile", Runs::Main, row_get_active_profile},
    {"get_app_icon", Runs::Main, row_get_app_icon},
    {"get_running_processes", Runs::Main, row_get_running_processes},
    {"save_auth_token", Runs::Task, row_save_auth_token},
    {"get_auth_token", Runs::Task, row_get_auth_token},
    {"clear_auth_token", Runs::Task, row_clear_auth_token},
    {"get_auth_token_file", Runs::Task, row_get_auth_token_file},
    {"check_local_service", Runs::Task, row_check_local_service},
    {"set_close_to_tray", Runs::Main, row_set_close_to_tray},
    {"get_close_to_tray", Runs::Main, row_get_close_to_tray},
    {"set_stop_macros_on_focus_change", Runs::Main, row_set_stop_macros_on_focus_change},
    {"get_stop_macros_on_focus_change", Runs::Main, row_get_stop_macros_on_focus_change},
    {"set_panic_stop_on_desktop_switch", Runs::Main, row_set_panic_stop_on_desktop_switch},
    {"get_panic_stop_on_desktop_switch", Runs::Main, row_get_panic_stop_on_desktop_switch},
    {"save_server_index", Runs::Main, row_save_server_index},
    {"get_server_index", Runs::Main, row_get_server_index},
    {"save_ui_theme_pref", Runs::Main, row_save_ui_theme_pref},
    {"main_window_minimize", Runs::Main, row_main_window_minimize},
    {"main_window_toggle_maximize", Runs::Main, row_main_window_toggle_maximize},
    {"get_tray_available", Runs::Main, row_get_tray_available},
    {"get_api_type_definitions", Runs::Main, row_get_api_type_definitions},
    {"run_script", Runs::Task, row_run_script},
    {"stop_script", Runs::Task, row_stop_script},
    {"stop_all_scripts", Runs::Task, row_stop_all_scripts},
    {"get_running_script_ids", Runs::Task, row_get_running_script_ids},
    {"get_running_script_count", Runs::Task, row_get_running_script_count},
    {"get_script_logs", Runs::Task, row_script_by_id<get_script_logs>},
    {"clear_script_logs", Runs::Task, row_script_by_id<clear_script_logs>},
    {"get_script_runtime_status", Runs::Task, row_script_by_id<get_script_runtime_status>},
    {"get_script_ui", Runs::Task, row_script_by_id<get_script_ui>},
    {"script_ui_action", Runs::Task, row_script_ui_action},
    {"reset_script_state", Runs::Task, row_script_by_id<reset_script_state>},
    {"stop_macro", Runs::Task, row_stop_macro},
    {"get_running_macro_ids", Runs::Task, row_get_running_macro_ids},
    {"stop_all_macros", Runs::Task, row_stop_all_macros},
    {"start_recording", Runs::Task, row_start_recording},
    {"stop_recording", Runs::Task, row_stop_recording},
    {"start_hotkey_capture", Runs::Task, row_start_hotkey_capture},
    {"stop_hotkey_capture", Runs::Task, row_stop_hotkey_capture},
    // The updater's and the process's operations under the names the interface calls them
    // by; the shell has checked them against the command authority before they come here.
    {"plugin:updater|check", Runs::Task, row_check_for_update},
    {"plugin:updater|download_and_install", Runs::Task, row_download_and_install_update},
    {"plugin:process|restart", Runs::Task, row_restart},
}};

// Built at compile time from the table, in the same order, so the two cannot drift apart. It has
// static storage, which keeps the span handed out by command_names valid for good.
constexpr std::array<std::string_view, kRows.size()> kNames = [] {
  std::array<std::string_view, kRows.size()> names{};
  for (std::size_t i = 0; i < kRows.size(); ++i) names[i] = kRows[i].name;
  return names;
}();

// The limits come from the table: `send_key` has 8 characters and
// `plugin:updater|download_and_install` has 35. Adding a shorter or longer name means changing
// them too.
constexpr std::size_t kShortestName = 8;
constexpr std::size_t kLongestName = 35;

const Row* find_row(std::string_view name) {
  // Turns away names of impossible length before the scan. Within the limits the rows are searched
  // from the top, so of two equal names the first would win.
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const Row& row : kRows)
    if (row.name.size() == name.size() && row.name == name) return &row;
  return nullptr;
}

}  // namespace

bool is_command(std::string_view name) { return find_row(name) != nullptr; }

// An unknown name is answered with Main, so this cannot be used to learn whether a command exists.
Runs runs_on(std::string_view name) {
  const Row* row = find_row(name);
  return row ? row->runs : Runs::Main;
}

std::span<const std::string_view> command_names() { return kNames; }

namespace {

// Runs a synchronous body; an unrecoverable failure is reported like one in a task, and the
// main thread goes on. The call's channel, dropped unanswered, answers an error.
void run_guarded(const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    runtime::report_failure(describe_exception(std::current_exception()));
  }
}

// The calls of the main thread waiting behind a push that is still being read: applied in
// the order they came once everything before them is. Main thread only.
struct Waiting {
  // Owned by the entry, because the function in `apply` refers to it by reference. The entry has
  // to stay alive until that function has returned.
  Invocation call;
  Apply apply;  // set once ready
  // Kept apart from `apply`, since a push that failed to read is ready with nothing to apply. It
  // must still leave the queue, or everything behind it would wait forever.
  bool ready = false;
};
// One queue an application, so an application that ended with a push unread holds up no
// other. Told apart by identity, not address: a later application's state may sit where an
// ended one's was, and would inherit its stuck queue.
using Queue = std::deque<std::shared_ptr<Waiting>>;
Queue& waiting(const Invocation& call) {
  static std::mutex lock;
  // The weak pointers are ordered by their control block, which stays allocated as long as the key
  // exists. A later application therefore cannot compare equal to an ended one.
  static std::map<std::weak_ptr<const void>, Queue, std::owner_less<>> queues;
  std::lock_guard hold(lock);  // each queue is its application's main thread's alone
  // Ended applications' queues go with the next new one, so the map stays small.
  std::erase_if(queues, [](const auto& entry) { return entry.first.expired(); });
  // Creates the queue on the application's first call. The reference stays good after the lock is
  // released, because a std::map does not move its entries when others are added or erased.
  return queues[call.app.identity()];
}

// A push's parser buffers stay for the next push of its size (saves come in runs); a while
// with no message lets them go.
constexpr std::chrono::seconds kSpareParsersKept{2};
void release_spares_later() {
  // The count is taken now and handed over later, so the release can tell whether another parse
  // has begun in the meantime.
  const std::uint64_t begun = shell::ParsedArgs::parses_begun();
  auto clk = runtime::clock();
  // The timer callback merely starts a task, which keeps the freeing of large buffers off the
  // timer's thread of control.
  clk->call_at(runtime::saturating_add(clk->now(), kSpareParsersKept),
               [begun] { runtime::spawn([begun] { shell::ParsedArgs::release_spares_after(begun); }).detach(); });
}

void run_ready(Queue& queue) {
  // Stops at the first entry that is not ready, even when later ones are. With push A unread, call
  // B behind it and push C read, nothing runs; once A is read, A, B and C run in that order.
  while (!queue.empty() && queue.front()->ready) {
    // Taken out of the queue before it runs, so a nested pass cannot run it twice. The local
    // pointer keeps the call alive while its function uses it.
    std::shared_ptr<Waiting> next = std::move(queue.front());
    queue.pop_front();
    if (next->apply) run_guarded(next->apply);
  }
}

}  // namespace

// False means the name is unknown and the call is untouched, so the caller still has to answer it.
// True means the call has been taken over; it may have been moved from and must not be used again.
bool invoke_handler(Invocation& call) {
  const Row* row = find_row(call.command);
  if (row == nullptr) return false;
  // Decided before the queue is looked at, so a task starts at once even while an earlier push is
  // still being read.
  if (row->runs == Runs::Task) {
    // The task owns the call and answers it; nothing waits for it or keeps its handle.
    runtime::spawn([call = std::move(call), run = row->run]() mutable { run(call); }).detach();
    return true;
  }
  Queue& queue = waiting(call);
  if (row->runs == Runs::Ordered) {
    // Shared by the queue and the worker. The call is moved in before reading starts and stays at
    // this address, which the apply function relies on.
    auto entry = std::make_shared<Waiting>(Waiting{std::move(call), {}, false});
    // Queued before the worker starts, so a push's place is set by its arrival and not by how soon
    // its reading ends.
    queue.push_back(entry);
    runtime::spawn([entry, read = row->read, &queue] {
      Apply apply;
      // If reading throws, `apply` stays empty and the steps below still mark the entry ready, so
      // a failed push does not block the queue.
      run_guarded([&] { apply = read(entry->call); });
      release_spares_later();
      shell::App app = entry->call.app;
      // The result goes back to the main thread before the entry is changed. Entries and queue are
      // thus touched there alone and need no lock.
      app.run_on_main_thread([entry, apply = std::move(apply), &queue]() mutable {
        entry->apply = std::move(apply);
        entry->ready = true;
        run_ready(queue);
      });
    }).detach();
    return true;
  }
  // Even a short call has to wait here. Run at once, a default profile set right after a profile
  // push would be applied before the profiles it refers to.
  if (!queue.empty()) {
    // Behind a push still being read: it runs after it, as it was sent.
    auto entry = std::make_shared<Waiting>(Waiting{std::move(call), {}, true});
    // Captures a raw pointer on purpose: a shared one stored inside its own entry would form a
    // cycle and the entry would never be freed. The queue, and then the local in run_ready, keeps
    // it alive.
    entry->apply = [entry = entry.get(), run = row->run] { run(entry->call); };
    queue.push_back(std::move(entry));
    return true;
  }
  // Nothing is waiting, so the row runs before this function returns, and the call stays with the
  // caller.
  run_guarded([&] { row->run(call); });
  return true;
}

}  // namespace vornic::commands
