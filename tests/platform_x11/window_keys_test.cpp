// Keys for one window of another program on a real X display: the Keyboard methods that
// name a window reach a test window of our own, in the background or brought in front.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/x11/install.h"
#include "runtime/cancellation_token.h"
#include "scripting/api/modules.h"
#include "scripting/callbacks.h"
#include "scripting/js/context.h"
#include "scripting/js/string.h"
#include "x_session.h"

namespace vornic {
namespace {

using x11test::TestWindow;
using x11test::User;
using namespace std::chrono_literals;

class WindowKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_X_SESSION();
    const auto started = platform::x11::install(x11test::session().display, {});
    ASSERT_TRUE(started.running) << started.why;
    target_ = std::make_unique<TestWindow>("Target");
    other_ = std::make_unique<TestWindow>("Other");
    ASSERT_TRUE(other_->activate());
    id_ = std::to_string(target_->id());
  }

  // The completion value of `source` in a context with the Keyboard global.
  std::string run(const std::string& source) {
    scripting::js::Context context;
    auto registry = std::make_shared<scripting::ScriptCallbacks>();
    scripting::api::install_keyboard(context.get(), stop_, registry);
    JSValueRef thrown = nullptr;
    scripting::js::String script(source);
    JSValueRef result = JSEvaluateScript(context.get(), script.get(), nullptr, nullptr, 1, &thrown);
    return scripting::js::display_text(context.get(), thrown != nullptr ? thrown : result);
  }

  static bool saw(TestWindow& window, const std::string& line) {
    const auto lines = window.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  runtime::CancellationToken stop_;
  std::unique_ptr<TestWindow> target_;
  std::unique_ptr<TestWindow> other_;
  std::string id_;
};

TEST_F(WindowKeysTest, PostKeyReachesAWindowInTheBackground) {
  EXPECT_EQ(run("Keyboard.PostKey('" + id_ + "', 'Shift+B')"), "undefined");
  ASSERT_TRUE(target_->wait_for("release Shift_L"));
  std::vector<std::string> keys;
  for (const auto& line : target_->lines())
    if (line.starts_with("press") || line.starts_with("release")) keys.push_back(line);
  EXPECT_EQ(keys, (std::vector<std::string>{"press Shift_L", "press b", "release b", "release Shift_L"}));
  // The window in front got none of them: a key of the user's that reaches it afterwards
  // shows that anything sent to it before has arrived.
  {
    User user;
    user.tap("F12");
    ASSERT_TRUE(other_->wait_for("release F12"));
  }
  EXPECT_FALSE(saw(*other_, "press b"));
}

TEST_F(WindowKeysTest, PostMessageOfAKeyMessage) {
  EXPECT_EQ(run("Keyboard.PostMessage('" + id_ +
                "', 0x0100, 0x43, 0x002E0001);"
                "Keyboard.PostMessage('" +
                id_ + "', 0x0101, 0x43, 0xC02E0001)"),
            "undefined");
  EXPECT_TRUE(target_->wait_for("press c"));
  EXPECT_TRUE(target_->wait_for("release c"));
  // A window of the display that is gone: nothing reported.
  EXPECT_EQ(run("Keyboard.PostKey('4194303', 'A')"), "undefined");
}

TEST_F(WindowKeysTest, SendToBringsTheWindowInFrontAndTypesThere) {
  const std::size_t from = target_->lines().size();
  EXPECT_EQ(run("Keyboard.SendTo('" + id_ + "', 'D')"), "undefined");
  EXPECT_TRUE(target_->wait_for("focus", 10s, from));
  EXPECT_TRUE(target_->wait_for("press d"));
  EXPECT_TRUE(target_->wait_for("release d"));
  EXPECT_FALSE(saw(*other_, "press d"));
}

}  // namespace
}  // namespace vornic
