// The desktop's clipboard through GTK on a virtual display: calls from another thread are
// answered by the main loop, a program's image reads as no text, and a busy or stopped
// main loop gives the caller its answer instead of a hang.
#include "shell/gtk/desktop_clipboard.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace vornic::shell::gtk {
namespace {

using namespace std::chrono_literals;

// Xvfb on a display of its own, and a thread that owns GTK and runs its main loop, as the
// application's main thread does.
class GtkDisplay final : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) {
      why_ = "Xvfb is not installed (scripts/install-deps.sh installs it)";
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) {
      why_ = "no pipe for Xvfb";
      return;
    }
    xvfb_ = fork();
    if (xvfb_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    // Xvfb writes its display number once it accepts clients.
    for (char c = 0; read(fds[0], &c, 1) == 1 && c != '\n';) number += c;
    close(fds[0]);
    if (number.empty()) {
      why_ = "Xvfb did not start";
      return;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    std::promise<bool> started;
    auto ready = started.get_future();
    main_ = std::thread([&started] {
      const bool ok = gtk_init_check(nullptr, nullptr);
      started.set_value(ok);
      if (ok) gtk_main();
    });
    if (!ready.get()) why_ = "GTK could not open the display";
  }
  void TearDown() override {
    if (main_.joinable()) {
      if (why_.empty())
        g_main_context_invoke(
            nullptr,
            [](gpointer) -> gboolean {
              gtk_main_quit();
              return G_SOURCE_REMOVE;
            },
            nullptr);
      main_.join();
    }
    if (xvfb_ > 0) kill(xvfb_, SIGTERM), waitpid(xvfb_, nullptr, 0);
  }
  const std::string& why() const { return why_; }

  // Runs `job` on the main loop and waits for it.
  void on_main(std::function<void()> job) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    struct Call {
      std::function<void()> job;
      std::shared_ptr<std::promise<void>> done;
    };
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          call->job();
          call->done->set_value();
          return G_SOURCE_REMOVE;
        },
        new Call{std::move(job), done});
    finished.wait();
  }

 private:
  pid_t xvfb_ = -1;
  std::thread main_;
  std::string why_;
};

// One display for the suite (GTK starts once a process), stopped after the last test.
GtkDisplay* const g_display = static_cast<GtkDisplay*>(::testing::AddGlobalTestEnvironment(new GtkDisplay()));
GtkDisplay& display() { return *g_display; }

class DesktopClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display().why().empty()) GTEST_SKIP() << display().why();
  }
  // The display's main thread answers late when every core is busy; these tests are about what
  // it answers, so they give it all the time it needs.
  DesktopClipboard clipboard_{std::chrono::minutes(2)};
};

TEST_F(DesktopClipboardTest, TextWrittenFromAnotherThreadReadsBackExactly) {
  for (const std::string text : {"plain", "two\r\nlines\n", "caf\xC3\xA9 \xF0\x9F\x98\x80", ""}) {
    ASSERT_TRUE(clipboard_.set_text(text, {}).ok()) << text;
    auto read = clipboard_.get_text({});
    ASSERT_TRUE(read.ok()) << text;
    EXPECT_EQ(read->value_or("<none>"), text);
  }
}

TEST_F(DesktopClipboardTest, AnImageOnTheClipboardIsNoText) {
  display().on_main([] {
    static const GtkTargetEntry image[] = {{const_cast<gchar*>("image/png"), 0, 0}};
    gtk_clipboard_set_with_data(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), image, 1,
        [](::GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
          static const guchar png_magic[] = {0x89, 'P', 'N', 'G'};
          gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, png_magic, sizeof png_magic);
        },
        nullptr, nullptr);
  });
  auto read = clipboard_.get_text({});
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, std::nullopt);
}

TEST_F(DesktopClipboardTest, ABusyMainLoopGivesHeldOrStoppedInsteadOfAHang) {
  // The main loop is held until the test lets it go, so no answer can come.
  std::promise<void> release;
  auto held = release.get_future().share();
  std::promise<void> holding;
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<std::pair<std::promise<void>*, std::shared_future<void>>*>(data);
        p->first->set_value();
        p->second.wait();
        delete p;
        return G_SOURCE_REMOVE;
      },
      new std::pair<std::promise<void>*, std::shared_future<void>>(&holding, held));
  holding.get_future().wait();

  DesktopClipboard impatient(1ms);
  auto read = impatient.get_text({});
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(platform::clipboard_error_text(read.error()),
            "The native clipboard is not accessible due to being held by another party.");

  std::stop_source stop;
  stop.request_stop();
  auto written = clipboard_.set_text("late", stop.get_token());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind, platform::ClipboardErrorKind::Unknown);

  release.set_value();
  display().on_main([] {});  // the queued calls have run; their answers went nowhere
}

}  // namespace
}  // namespace vornic::shell::gtk
