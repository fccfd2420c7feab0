/*
 * Fills a context with the script globals and hands back the one handler registry that those
 * taking handlers share. The flow passed in supplies both the event queue given to System and the
 * cancellation token given to Console, Keyboard, Mouse, Screen and HTTP, so all of these see the
 * same token. The overload that takes a token only wraps it in a flow and forwards.
 */
#include "scripting/api_installer.h"

#include "scripting/api/modules.h"
#include "scripting/api_object_builder.h"
#include "scripting/console.h"
#include "scripting/event_loop.h"

namespace vornic::scripting {

ScriptCallbacksPtr install_script_api(JSContextRef ctx, const records::Uuid& id,
                                      const std::shared_ptr<ScriptLogList>& logs, const shell::App& app,
                                      const std::optional<std::filesystem::path>& data_dir,
                                      const std::optional<nlohmann::json>& initial_state,
                                      std::shared_ptr<UiSnapshot> ui_snapshot,
                                      const std::shared_ptr<ScriptEventFlow>& flow, std::uint64_t run,
                                      const ScriptLimits& limits) {
  // Refers into the flow, which must therefore not be null.
  const runtime::CancellationToken& cancel_token = flow->token;
  auto registry = std::make_shared<ScriptCallbacks>();
  install_console(ctx, logs, app, id, cancel_token);
  api::install_system(ctx, flow, registry, logs, app, id);
  api::install_keyboard(ctx, cancel_token, registry);
  // The owner is built from the same id and run as the one passed to Hotkey below.
  api::install_mouse(ctx, cancel_token, script_block_owner(id, run), registry);
  api::install_hid(ctx, registry);
  api::install_hotkey(ctx, script_block_owner(id, run), registry);
  api::install_hotstring(ctx, registry);
  api::install_window(ctx, registry);
  api::install_screen(ctx, data_dir, cancel_token);
  api::install_storage(ctx, id, data_dir, app, initial_state);
  api::install_http(ctx, cancel_token, limits.http_response_bytes);
  // The snapshot is moved because nothing after this needs it.
  api::install_ui(ctx, app, id, registry, data_dir, initial_state, std::move(ui_snapshot), logs);
  api::install_notifications(ctx, app);
  return registry;
}

ScriptCallbacksPtr install_script_api(JSContextRef ctx, const records::Uuid& id,
                                      const std::shared_ptr<ScriptLogList>& logs, const shell::App& app,
                                      const std::optional<std::filesystem::path>& data_dir,
                                      const std::optional<nlohmann::json>& initial_state,
                                      std::shared_ptr<UiSnapshot> ui_snapshot,
                                      const runtime::CancellationToken& cancel_token, std::uint64_t run,
                                      const ScriptLimits& limits) {
  // The sender half of the channel dies with this statement, so the receiver finds no sender left
  // and reports Disconnected instead of waiting.
  auto flow = std::make_shared<ScriptEventFlow>(cancel_token, make_channel<UiAction>().second);
  return install_script_api(ctx, id, logs, app, data_dir, initial_state, std::move(ui_snapshot), flow, run, limits);
}

}  // namespace vornic::scripting
