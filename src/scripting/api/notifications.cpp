// The script global `Notifications`: a desktop notification through the shell's service.
// A refusal is logged, never thrown: the script goes on as if it had been shown.
#include "scripting/api/modules.h"
#include "scripting/api_object_builder.h"
#include "scripting/js/value.h"
#include "shell/log.h"
#include "shell/services.h"

namespace vornic::scripting::api {

namespace {
constexpr std::string_view kNotificationsTarget = "vornic::scripting::api::notifications";
}  // namespace

// The callback captures `app` by value because it runs whenever a script calls the method, long
// after this function's reference parameter is gone.
void install_notifications(JSContextRef ctx, const shell::App& app) {
  ApiObjectBuilder("Notifications", ctx)
      .method("ShowNotification",
              [app](const js::Call& call) -> JSValueRef {
                // Title first, then message: if the title gives no text, the callback ends with
                // nullptr before the message is converted or a notification is built.
                auto title = call.arg_text(0);
                if (!title) return nullptr;
                auto message = call.arg_text(1);
                if (!message) return nullptr;
                // Both texts are moved out here, so neither may be used below this statement.
                if (auto shown = app.notify(shell::Notification{std::move(*title), std::move(*message), std::nullopt});
                    !shown)
                  log::warn(kNotificationsTarget, "Failed to show notification: {}", shown.error());
                return call.undefined();
              })
      .register_global();
}

// The global's name, the method's name and the parameter order repeat by hand what
// `install_notifications` registers and reads by index; change both together.
ApiModuleDoc notifications_docs() {
  ApiModuleDoc doc;
  doc.name = "Notifications";
  auto show = ApiMethodDoc("ShowNotification")
                  .param("title", "string", "Notification title text.")
                  .param("message", "string", "Notification body text.");
  show.description = "Displays a desktop notification.";
  show.examples = {"Notifications.ShowNotification(\"Macro Complete\", \"The automation finished successfully.\");"};
  doc.methods = {std::move(show)};
  return doc;
}

}  // namespace vornic::scripting::api
