// The script global `Notifications`: what reaches the shell's service, and a refusal that
// the script never sees.
#include <gtest/gtest.h>

#include "js_test_support.h"
#include "scripting/api/modules.h"
#include "shell/headless/harness.h"
#include "shell/log.h"

namespace vornic::scripting::api {
namespace {

using js::testing::eval;

// The harness is declared before the context, so it already exists when install_notifications
// takes its app, and it outlives the context, since members are destroyed in reverse order.
class NotificationsTest : public ::testing::Test {
 protected:
  NotificationsTest() : harness_(shell::Builder{}) { install_notifications(context_.get(), harness_.app()); }
  std::string run(const char* source) { return eval(context_.get(), source); }

  shell::headless::Harness harness_;
  js::Context context_;
};

TEST_F(NotificationsTest, TitleAndBodyReachTheServiceAsText) {
  struct Case {
    const char* call;
    const char* title;
    const char* body;
  };
  // Each row pairs a call with the text the service must get. With no arguments both values are
  // undefined and convert to that word; 42 becomes "42", the object goes through its toString, and
  // the third argument is ignored.
  const Case cases[] = {
      {"Notifications.ShowNotification('Macro Complete', 'Done.')", "Macro Complete", "Done."},
      {"Notifications.ShowNotification()", "undefined", "undefined"},
      {"Notifications.ShowNotification(42, {toString: () => 'obj'}, 'extra')", "42", "obj"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.call), "undefined") << c.call;
  auto shown = harness_.backend().notifications();
  // A count mismatch ends the test here, because the loop uses i to index both lists.
  ASSERT_EQ(shown.size(), std::size(cases));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].title, cases[i].title) << cases[i].call;
    EXPECT_EQ(shown[i].body, cases[i].body) << cases[i].call;
  }
}

TEST_F(NotificationsTest, AConversionThatThrowsShowsNothing) {
  EXPECT_EQ(run("try { Notifications.ShowNotification(Symbol('t'), 'b') } catch (e) { e.constructor.name }"),
            "TypeError");
  // The thrown value is a plain string and must reach the catch block unwrapped. The title had
  // already converted by then, so nothing may be sent until both conversions succeed.
  EXPECT_EQ(run("try { Notifications.ShowNotification('t', {toString() { throw 'body' }}) } catch (e) { e }"), "body");
  EXPECT_TRUE(harness_.backend().notifications().empty());
}

TEST_F(NotificationsTest, ARefusedNotificationIsLoggedAndTheScriptGoesOn) {
  log::CaptureSink sink;
  harness_.backend().fail_notifications("no notification service on the bus");
  EXPECT_EQ(run("Notifications.ShowNotification('t', 'b') === undefined"), "true");
  auto lines = sink.matching("Failed to show notification");
  // Asserted rather than expected, since lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Failed to show notification: no notification service on the bus");
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_EQ(lines[0].target, "vornic::scripting::api::notifications");
}

}  // namespace
}  // namespace vornic::scripting::api
