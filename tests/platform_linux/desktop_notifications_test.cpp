// Desktop notifications over D-Bus: each test starts a private message bus (never the
// user's) and, where it needs one, a stand-in notification service on it that records what
// it was sent. Skipped, saying why, when dbus-daemon cannot be started.
#include "platform/linux/desktop_notifications.h"

#include <gio/gio.h>

#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform_linux/temp_dir.h"

namespace vornic::platform::linux {
namespace {

// A message bus of the test's own: no service files, so nothing is ever activated.
class PrivateBus {
 public:
  // Writes the bus configuration into `dir`, starts the daemon and blocks until it has printed its
  // address. A failure throws nothing: it leaves a reason in `why_not_`, which the fixture turns
  // into a skip.
  explicit PrivateBus(const std::filesystem::path& dir) {
    const auto config = dir / "bus.conf";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the daemon opens the file.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
                          << (dir / "bus").string()
                          << "</listen>\n  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                             "  </policy>\n</busconfig>\n";
    GError* error = nullptr;
    // The address is printed to descriptor 1, hence the pipe on stdout. With --nofork the daemon
    // stays the direct child, so the destructor's kill reaches the process that serves the bus.
    process_ = g_subprocess_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &error,
        "dbus-daemon", ("--config-file=" + config.string()).c_str(), "--nofork", "--print-address=1", nullptr);
    if (process_ == nullptr) {
      why_not_ = std::string("dbus-daemon cannot be started: ") + (error ? error->message : "?");
      if (error) g_error_free(error);
      return;
    }
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    // Blocks until a whole line arrives. Null means the stream ended or failed first, for example
    // because the daemon exited over its configuration.
    gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    g_object_unref(out);
    if (line == nullptr) {
      // `process_` stays set on this path, so the destructor still ends and reaps the child.
      why_not_ = "dbus-daemon printed no address";
      return;
    }
    address_ = line;
    g_free(line);
  }
  // Waits after the kill, so the daemon is gone before the fixture removes the directory that
  // holds its socket.
  ~PrivateBus() {
    if (process_ == nullptr) return;
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  // A copy would kill and unref the same process a second time.
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  const std::string& why_not() const { return why_not_; }

 private:
  GSubprocess* process_ = nullptr;
  std::string address_;
  std::string why_not_;
};

// GDBus checks incoming calls against this description and answers unknown methods or wrong
// argument types itself. That is why on_call can take whatever is not GetCapabilities for a
// well-formed Notify.
constexpr const char* kServiceXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "</interface></node>";

// The notification service as a desktop runs it, reduced to recording what it is sent.
class StandInService {
 public:
  struct Received {
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string icon;
    std::string summary;
    std::string body;
    // The number of strings in the actions array; the strings themselves are not kept, and neither
    // are the hints.
    std::size_t actions = 0;
    std::int32_t timeout = 0;
  };

  // `refusal`: when set, every Notify is answered with this error message.
  StandInService(std::string address, std::vector<std::string> capabilities,
                 std::optional<std::string> refusal = std::nullopt)
      : capabilities_(std::move(capabilities)), refusal_(std::move(refusal)) {
    // Carries the result of start() from the service thread to the constructor, which therefore
    // returns only when the name is owned or the attempt has failed. A test can send its first
    // call at once, without polling.
    std::promise<std::string> ready;
    auto started = ready.get_future();
    // A context of its own, so calls are dispatched on the service thread while the test thread is
    // blocked in the function it tests.
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this, address = std::move(address), ready = std::move(ready)]() mutable {
      // Must come before start(): GDBus delivers an object's calls to the context that was the
      // thread's default when the object was registered.
      g_main_context_push_thread_default(context_);
      // Calls that arrive between this line and the loop's start wait in the context. The loop
      // runs even when start() failed, so the destructor has the same way to stop the thread in
      // both cases.
      ready.set_value(start(address));
      g_main_loop_run(loop_);
      // Undoes only as much as start() achieved: no connection, or a connection without a
      // registered object, are both possible here. Closing the connection also gives the name back
      // to the bus.
      if (connection_ != nullptr) {
        if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
      }
      g_main_context_pop_thread_default(context_);
    });
    failure_ = started.get();
  }
  ~StandInService() {
    // The quit is queued as a source in the service's context rather than called directly. A
    // direct quit that came before g_main_loop_run would be lost, and the join below would then
    // wait forever.
    g_main_context_invoke(
        context_,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    // The thread uses the loop, the context and the node until it ends, so they are released only
    // after the join.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    if (node_ != nullptr) g_dbus_node_info_unref(node_);
  }
  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;

  // Empty once the service owns its name on the bus.
  const std::string& failure() const { return failure_; }
  // Returns a copy made under the lock, because on_call appends from the service thread.
  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  // Runs on the service thread. Returns an empty string on success, otherwise the reason; what was
  // already created stays in the members for the thread's own teardown and the destructor.
  std::string start(const std::string& address) {
    GError* error = nullptr;
    // The message bus flag makes GDBus introduce itself to the daemon and obtain a unique name,
    // without which the bus would not accept RequestName.
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) return take(error);
    node_ = g_dbus_node_info_new_for_xml(kServiceXml, &error);
    if (node_ == nullptr) return take(error);
    static const GDBusInterfaceVTable vtable = {&StandInService::on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that finds the name also
    // finds the object behind it. `this` is handed over without ownership.
    registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                                      node_->interfaces[0], &vtable, this, nullptr, &error);
    if (registration_ == 0) return take(error);
    // The name is ours once RequestName has answered "primary owner" (1): calls reach us from then on.
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) return take(error);
    guint32 owned = 0;
    g_variant_get(reply, "(u)", &owned);
    g_variant_unref(reply);
    // A call that succeeded can still carry another answer than 1, which is reported as a failure
    // too.
    return owned == 1 ? "" : "the name is owned by another";
  }

  // Takes ownership of the error: copies its text, then frees it. The callers return straight
  // afterwards and do not touch the pointer again.
  static std::string take(GError* error) {
    std::string text = error ? error->message : "failed";
    if (error) g_error_free(error);
    return text;
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<StandInService*>(self_ptr);
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      GVariantBuilder caps;
      // The explicit type lets an empty capability list build as an empty array. g_variant_new
      // below consumes the builder, so it needs no clearing.
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      for (const auto& cap : self->capabilities_) g_variant_builder_add(&caps, "s", cap.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
      return;
    }
    Received r;
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    // The "&s" fields point into `params` and are copied into `r` below. The array fields come
    // back as allocated iterators, which have to be freed.
    g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &r.replaces_id, &icon, &summary, &body, &actions, &hints,
                  &r.timeout);
    r.app_name = app;
    r.icon = icon;
    r.summary = summary;
    r.body = body;
    r.actions = g_variant_iter_n_children(actions);
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    std::uint32_t id = 0;
    {
      // The append and the id taken from the new size share one lock. Ids count from 1, so the
      // first notification of each service gets 1. Recording comes before the reply, so a client
      // that has its id will find the entry in received().
      std::lock_guard lock(self->mutex_);
      if (!self->refusal_) {
        self->received_.push_back(std::move(r));
        id = static_cast<std::uint32_t>(self->received_.size());
      }
    }
    // `refusal_` does not change after construction, so it is read without the lock. A refused
    // notification is not recorded.
    if (self->refusal_)
      return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Notifications.Error.Refused",
                                                        self->refusal_->c_str());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  }

  std::vector<std::string> capabilities_;
  std::optional<std::string> refusal_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  std::string failure_;
  // Assigned in the constructor's body, when the mutex and the vector declared below it already
  // exist.
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
};

class DesktopNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running against an empty address.
    if (!bus_.why_not().empty()) GTEST_SKIP() << "no private bus for this test: " << bus_.why_not();
  }
  NotificationBus on_bus() const { return {bus_.address(), std::chrono::seconds(5)}; }

  // Declared before `bus_`, which writes its configuration and socket here: it is built first and
  // removed last, after the daemon has ended.
  vornic::testing::TempDir dir_;
  PrivateBus bus_{dir_.path()};
};

TEST_F(DesktopNotificationsTest, TheServiceReceivesTheNotificationAsGiven) {
  struct Case {
    std::vector<std::string> capabilities;
    std::string body;
    std::string seen;  // what the service is sent as the body
  };
  const Case cases[] = {
      {{"body"}, "Done & dusted, 1 < 2", "Done & dusted, 1 < 2"},
      // A service that reads markup is sent the text escaped, so it shows what the script wrote.
      {{"body", "body-markup", "actions"}, "<b>Done</b> & dusted", "&lt;b&gt;Done&lt;/b&gt; &amp; dusted"},
      {{}, "caf\xc3\xa9 \xff", "caf\u00e9 \ufffd"},  // UTF-8 only: a broken byte becomes U+FFFD
  };
  for (const auto& c : cases) {
    // A new service for each case, destroyed at the end of the iteration. Its name is given up and
    // its count starts over, which is why every case expects id 1 and one entry.
    StandInService service(bus_.address(), c.capabilities);
    ASSERT_EQ(service.failure(), "");
    auto id = show_desktop_notification({"Quorvanel", "Macro Complete", c.body, ""}, on_bus());
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, 1u);
    auto received = service.received();
    ASSERT_EQ(received.size(), 1u) << c.body;
    EXPECT_EQ(received[0].app_name, "Quorvanel");
    EXPECT_EQ(received[0].summary, "Macro Complete");
    EXPECT_EQ(received[0].body, c.seen);
    EXPECT_EQ(received[0].icon, "");
    // Zero replaces no earlier notification, and the timeout of -1 below leaves the display time
    // to the service.
    EXPECT_EQ(received[0].replaces_id, 0u);
    EXPECT_EQ(received[0].actions, 0u);
    EXPECT_EQ(received[0].timeout, -1);
  }
}

TEST_F(DesktopNotificationsTest, WhyANotificationWasNotShown) {
  // Has to run before `refusing` exists, while nobody owns the service's name on the bus.
  auto no_service = show_desktop_notification({"Quorvanel", "t", "b", ""}, on_bus());
  ASSERT_FALSE(no_service);
  EXPECT_EQ(no_service.error(), "no notification service is running on the session bus");

  StandInService refusing(bus_.address(), {"body"}, "do not disturb is on");
  ASSERT_EQ(refusing.failure(), "");
  auto refused = show_desktop_notification({"Quorvanel", "t", "b", ""}, on_bus());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the notification service refused: do not disturb is on");

  auto no_bus =
      show_desktop_notification({"Quorvanel", "t", "b", ""}, {"unix:path=" + (dir_.path() / "no-bus-here").string()});
  ASSERT_FALSE(no_bus);
  // Only the prefix is compared, and the full text is printed on failure.
  EXPECT_TRUE(no_bus.error().starts_with("notifications are unavailable: ")) << no_bus.error();
}

}  // namespace
}  // namespace vornic::platform::linux
