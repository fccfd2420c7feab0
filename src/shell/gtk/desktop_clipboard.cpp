#include "shell/gtk/desktop_clipboard.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace vornic::shell::gtk {

namespace {

using platform::ClipboardError;
using platform::ClipboardErrorKind;

// One call's answer, shared by the waiting thread and the main loop: the main loop may
// answer after the caller has given up.
struct Answer {
  std::mutex mutex;
  std::condition_variable_any ready;
  bool done = false;
  std::optional<std::string> text;

  void give(std::optional<std::string> value) {
    {
      std::lock_guard lock(mutex);
      text = std::move(value);
      done = true;
    }
    ready.notify_all();
  }
};

struct ReadJob {
  std::shared_ptr<Answer> answer;
};
struct WriteJob {
  std::shared_ptr<Answer> answer;
  std::string text;
};

::GtkClipboard* desktop_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

void on_text(::GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<ReadJob> job(static_cast<ReadJob*>(data));
  job->answer->give(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
}

// UTF-8 bytes as the owner gave them: GTK's own text conversion turns "\r\n" into "\n".
void on_utf8(::GtkClipboard* clipboard, GtkSelectionData* data, gpointer job) {
  const gint length = gtk_selection_data_get_length(data);
  if (length < 0) {
    // Not offered as UTF-8: GTK converts whatever text the owner offers.
    gtk_clipboard_request_text(clipboard, on_text, job);
    return;
  }
  std::unique_ptr<ReadJob> read(static_cast<ReadJob*>(job));
  const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
  read->answer->give(std::string(bytes != nullptr ? bytes : "", static_cast<std::size_t>(length)));
}

gboolean read_on_main(gpointer data) {
  // Asynchronous: the owner may be another program, and the main loop must keep running.
  gtk_clipboard_request_contents(desktop_clipboard(), gdk_atom_intern_static_string("UTF8_STRING"), on_utf8, data);
  return G_SOURCE_REMOVE;
}

gboolean write_on_main(gpointer data) {
  std::unique_ptr<WriteJob> job(static_cast<WriteJob*>(data));
  ::GtkClipboard* clipboard = desktop_clipboard();
  gtk_clipboard_set_text(clipboard, job->text.data(), static_cast<gint>(job->text.size()));
  // Hands the text to a clipboard manager, where there is one, so it outlives us.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  job->answer->give(std::nullopt);
  return G_SOURCE_REMOVE;
}

// Waits for the main loop's answer; an error when the caller was stopped or no answer came.
Result<std::optional<std::string>, ClipboardError> wait_for(Answer& answer, std::stop_token stop,
                                                            std::chrono::milliseconds limit) {
  std::unique_lock lock(answer.mutex);
  if (answer.ready.wait_for(lock, stop, limit, [&] { return answer.done; })) return std::move(answer.text);
  if (stop.stop_requested()) return Err<ClipboardError>{{ClipboardErrorKind::Unknown, "the script was stopped"}};
  return Err<ClipboardError>{{ClipboardErrorKind::Occupied, ""}};
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

}  // namespace

DesktopClipboard::DesktopClipboard(std::chrono::milliseconds answer_wait) : answer_wait_(answer_wait) {}

Result<std::optional<std::string>, ClipboardError> DesktopClipboard::get_text(std::stop_token stop) {
  auto answer = std::make_shared<Answer>();
  if (on_main_thread()) {
    // Already where GTK lives: GTK runs a nested loop until the owner answers.
    ::GtkClipboard* clipboard = desktop_clipboard();
    if (GtkSelectionData* data =
            gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("UTF8_STRING"))) {
      const gint length = gtk_selection_data_get_length(data);
      std::optional<std::string> out;
      if (length >= 0)
        out.emplace(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)), static_cast<std::size_t>(length));
      gtk_selection_data_free(data);
      if (out) return out;
    }
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    if (text == nullptr) return std::optional<std::string>();
    std::string out(text);
    g_free(text);
    return std::optional<std::string>(std::move(out));
  }
  g_main_context_invoke(nullptr, read_on_main, new ReadJob{answer});
  return wait_for(*answer, std::move(stop), answer_wait_);
}

Result<void, ClipboardError> DesktopClipboard::set_text(std::string_view text, std::stop_token stop) {
  if (text.size() > static_cast<std::size_t>(G_MAXINT))
    return Err<ClipboardError>{{ClipboardErrorKind::ConversionFailure, ""}};
  auto answer = std::make_shared<Answer>();
  auto* job = new WriteJob{answer, std::string(text)};
  if (on_main_thread()) {
    write_on_main(job);
    return {};
  }
  g_main_context_invoke(nullptr, write_on_main, job);
  auto done = wait_for(*answer, std::move(stop), answer_wait_);
  if (!done) return Err<ClipboardError>{std::move(done).error()};
  return {};
}

}  // namespace vornic::shell::gtk
