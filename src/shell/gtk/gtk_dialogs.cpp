// GtkBackend: dialogs, notifications, and the system's handlers for files and links.
#include <unistd.h>

#include "platform/linux/desktop_notifications.h"
#include "shell/gtk/gtk_backend_impl.h"

namespace vornic::shell::gtk {

namespace {

// "png" as "*.[pP][nN][gG]": GTK's patterns match case, and files are named in either.
std::string any_case_pattern(const std::string& extension) {
  // The extension comes without its dot. Only ASCII letters get a bracket pair; digits, signs and
  // the bytes of non-ASCII characters have no other case here and are copied as they are, so "mp3"
  // gives "*.[mM][pP]3".
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

// A chooser without a title shows an empty bar: say what it is for.
std::string dialog_title(const FileDialog& dialog) {
  if (!dialog.title.empty()) return dialog.title;
  switch (dialog.mode) {
    case FileDialog::Mode::SaveFile: return "Save File";
    case FileDialog::Mode::PickFolder: return "Choose a Folder";
    case FileDialog::Mode::OpenFiles: return "Choose Files";
    default: return "Choose a File";
  }
}

}  // namespace

// Turns the target into one URI and hands it to the desktop's default handler. An absolute path is
// tested first and becomes a file URI, then the application's own pages are refused, and what
// remains must have one of the four listed schemes. Success means only that a handler was
// launched.
Status GtkBackend::open(const std::string& target) {
  std::string uri;
  // Without a colon, find gives npos and the whole target counts as the scheme, so "example.com/a"
  // is refused below like an unknown scheme.
  const std::string scheme = target.substr(0, target.find(':'));
  if (!target.empty() && target.front() == '/') {
    GError* error = nullptr;
    gchar* file_uri = g_filename_to_uri(target.c_str(), nullptr, &error);
    if (!file_uri) {
      std::string why = error ? error->message : "bad path";
      if (error) g_error_free(error);
      return err(why);
    }
    uri = file_uri;
    g_free(file_uri);
  } else if (is_own_origin(target)) {
    return err("refused to open a page of the application");
  } else {
    // Schemes are case-insensitive, so "HTTPS" must pass too; the lowered copy serves the
    // comparison and the message, while the target is launched as it was written.
    std::string lower = scheme;
    for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    // Only what a user means by "a link or a file": other schemes could start arbitrary handlers.
    if (lower != "http" && lower != "https" && lower != "mailto" && lower != "file")
      return err(fmt::format("refused to open a {}: address: only web, mail and file addresses are opened", lower));
    uri = target;
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string why = error ? error->message : "no handler";
    if (error) g_error_free(error);
    return err(why);
  }
  return {};
}

Status GtkBackend::notify(const Notification& notification) {
  // There is no context while no host is set, so both that and an empty product name lead to the
  // fallback name.
  const Context* c = impl_->context();
  platform::linux::DesktopNotification shown{c && !c->product_name.empty() ? c->product_name : "Quorvanel",
                                             notification.title, notification.body, notification.icon.value_or("")};
  if (auto id = platform::linux::show_desktop_notification(shown); !id) return err(id.error());
  return {};
}

// Returns without waiting for the answer, which `done` gets on the main thread. The dialog is
// captured by copy because the task may run after the caller's reference has gone. Once the loop
// has ended the task is dropped and `done` is not called.
void GtkBackend::message_dialog(const MessageDialog& dialog, std::function<void(bool)> done) {
  impl_->on_main_or_post([this, dialog, done = std::move(done)]() mutable {
    GtkWindow* parent = nullptr;
    {
      // Other threads may use `order`, hence the lock. With no window the parent stays null and
      // the dialog stands alone.
      std::lock_guard lock(impl_->mutex);
      if (!impl_->order.empty())
        if (auto* e = impl_->entry(impl_->order.front())) parent = GTK_WINDOW(e->window);
    }
    GtkMessageType type = dialog.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                          : dialog.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                : GTK_MESSAGE_INFO;
    GtkButtonsType buttons = dialog.buttons == MessageButtons::Ok         ? GTK_BUTTONS_OK
                             : dialog.buttons == MessageButtons::OkCancel ? GTK_BUTTONS_OK_CANCEL
                                                                          : GTK_BUTTONS_YES_NO;
    // The text goes in as an argument of "%s", so a message such as "100% done" is not read as a
    // format.
    GtkWidget* w = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, buttons, "%s", dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(w), dialog.title.c_str());
    // The signal connection owns this heap copy: its destroy notifier deletes it when the closure
    // goes, whether or not a response ever came.
    auto* callback = new std::function<void(bool)>(std::move(done));
    g_signal_connect_data(
        w, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
          auto* cb = static_cast<std::function<void(bool)>*>(data);
          // Moved out and cleared before the dialog is destroyed, so a repeated response finds
          // nothing to call, and `done` runs with the dialog already gone.
          auto f = std::move(*cb);
          *cb = nullptr;
          gtk_widget_destroy(GTK_WIDGET(dlg));
          // Cancel, No and closing the dialog's window all count as false.
          if (f) f(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
        }),
        callback, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
        G_CONNECT_DEFAULT);
    gtk_widget_show(w);
  });
}

void GtkBackend::file_dialog(const FileDialog& dialog,
                             std::function<void(std::optional<std::vector<std::string>>)> done) {
  using Done = std::function<void(std::optional<std::vector<std::string>>)>;
  impl_->on_main_or_post([dialog, done = std::move(done)]() mutable {
    GtkFileChooserAction action = dialog.mode == FileDialog::Mode::SaveFile     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : dialog.mode == FileDialog::Mode::PickFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
    // GTK keeps no reference of its own to a native chooser, so the one from creation must last
    // until the response handler drops it.
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(dialog_title(dialog).c_str(), nullptr, action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, dialog.mode == FileDialog::Mode::OpenFiles);
    if (!dialog.directory.empty()) gtk_file_chooser_set_current_folder(fc, dialog.directory.c_str());
    if (dialog.mode == FileDialog::Mode::SaveFile) {
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      // Only a suggestion, so the name need not exist in the folder.
      if (!dialog.file_name.empty()) gtk_file_chooser_set_current_name(fc, dialog.file_name.c_str());
    }
    for (const auto& f : dialog.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // A file passes the filter when it matches one of its patterns. The chooser takes over the
      // new filter's floating reference, so nothing is released here.
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
    auto* callback = new Done(std::move(done));
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
          auto* cb = static_cast<Done*>(data);
          std::optional<std::vector<std::string>> chosen;
          // Anything but acceptance leaves `chosen` without a value, which tells a cancelled
          // dialog from an accepted one.
          if (response == GTK_RESPONSE_ACCEPT) {
            chosen.emplace();
            // Both the list and its strings belong to the caller: each string is freed once
            // copied, then the list. Choices with no local path are left out by GTK, so an
            // accepted list can be empty.
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
            for (GSList* it = files; it; it = it->next) {
              chosen->push_back(static_cast<char*>(it->data));
              g_free(it->data);
            }
            g_slist_free(files);
          }
          // Taken out before the unref, since the chooser's end also releases the connection that
          // owns the callback.
          auto f = std::move(*cb);
          *cb = nullptr;
          g_object_unref(native);  // the reference taken at creation
          if (f) f(std::move(chosen));
        }),
        callback, +[](gpointer data, GClosure*) { delete static_cast<Done*>(data); }, G_CONNECT_DEFAULT);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

}  // namespace vornic::shell::gtk
