// The settings and sign-in token commands through the dispatcher, on the simulated
// registry and credential store.
#include <gtest/gtest.h>

#include "command_harness.h"
#include "core/settings.h"
#include "platform/sim/credentials.h"
#include "platform/sim/registry.h"
#include "shell/log.h"

namespace vornic::commands {
namespace {

using platform::Hive;
using shell::Json;
using testing::failed;
using testing::ok;

constexpr std::u16string_view kKey = core::kSettingsKey;

class SettingsCommandsTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so app_ already exists when the two simulators are
  // emptied. Whatever a test wants stored must therefore be put there by the test itself.
  SettingsCommandsTest() {
    reg().reset();
    store().reset();
  }
  // This body runs before app_ is destroyed, so a registry handle or credential buffer that a
  // command left open is still counted here and fails the test that leaked it. The resets come
  // after the checks so that they cannot hide a leak.
  ~SettingsCommandsTest() override {
    EXPECT_EQ(reg().open_handles(), 0u);
    EXPECT_EQ(store().outstanding_reads(), 0u);
    reg().reset();
    store().reset();
  }
  static platform::sim::SimRegistry& reg() { return platform::sim::registry(); }
  static platform::sim::SimCredentials& store() { return platform::sim::credentials(); }

  testing::CommandApp app_;
};

struct Switch {
  const char* setter;
  const char* getter;
  std::u16string_view value;
  // A pointer to member, so that the table can be static while each test applies it to its own
  // app's state, as app_.state().*s.field.
  std::atomic<bool> state::AppState::* field;
};
const Switch kSwitches[] = {
    {"set_close_to_tray", "get_close_to_tray", u"CloseToTray", &state::AppState::close_to_tray},
    {"set_stop_macros_on_focus_change", "get_stop_macros_on_focus_change", u"StopMacrosOnFocusChange",
     &state::AppState::stop_macros_on_focus_change},
    {"set_panic_stop_on_desktop_switch", "get_panic_stop_on_desktop_switch", u"PanicStopOnDesktopSwitch",
     &state::AppState::panic_stop_on_desktop_switch},
};

TEST_F(SettingsCommandsTest, SwitchesRoundTripThroughTheRegistryAndTheState) {
  for (const auto& s : kSwitches) {
    EXPECT_EQ(app_.call(s.getter), ok(true)) << s.getter;  // nothing stored: on
    // A switch starts on, so the leading false is a real change. The true and the second false
    // then cover both directions, with the getter, the stored DWORD and the atomic compared after
    // each step.
    for (bool enabled : {false, true, false}) {
      EXPECT_EQ(app_.call(s.setter, Json{{"enabled", enabled}}), ok()) << s.setter;
      EXPECT_EQ(app_.call(s.getter), ok(enabled)) << s.getter;
      EXPECT_EQ(reg().dword(Hive::CurrentUser, kKey, s.value), enabled ? 1u : 0u) << s.setter;
      EXPECT_EQ((app_.state().*s.field).load(), enabled) << s.setter;
    }
  }
}

// The setter has to write the registry before it touches the atomic. In the other order a refused
// write would leave the running program and the stored value disagreeing.
TEST_F(SettingsCommandsTest, DeniedWriteAnswersTheErrorAndLeavesTheSwitch) {
  reg().deny_writes(Hive::CurrentUser, kKey);
  for (const auto& s : kSwitches) {
    // A new sink for each switch, so the count of one below covers this call alone and not the
    // records of earlier passes.
    log::CaptureSink sink;
    EXPECT_EQ(app_.call(s.setter, Json{{"enabled", false}}), failed("RegCreateKeyExW failed: WIN32_ERROR(5)"))
        << s.setter;
    auto logged = sink.matching("RegCreateKeyExW failed: WIN32_ERROR(5)");
    // ASSERT rather than EXPECT, because the next lines index the first record.
    ASSERT_EQ(logged.size(), 1u) << s.setter;
    EXPECT_EQ(logged[0].level, log::Level::Error);
    EXPECT_EQ(logged[0].target, "vornic::error");
    // The refused request was for false and the switch began on, so true shows that the state was
    // not changed ahead of the write.
    EXPECT_TRUE((app_.state().*s.field).load()) << s.setter;
    EXPECT_EQ(app_.call(s.getter), ok(true)) << s.getter;
  }
  EXPECT_FALSE(reg().value(Hive::CurrentUser, kKey, u"CloseToTray").has_value());

  // A refused value write after the key opened: the other text, still no change.
  reg().clear_failures();
  // The denial is lifted first, since otherwise opening the key would fail again and the value
  // write would not be reached. Code 5 is the Win32 access denied error.
  reg().fail(platform::sim::RegistryOp::Set, Hive::CurrentUser, kKey, 5);
  EXPECT_EQ(app_.call("set_stop_macros_on_focus_change", Json{{"enabled", false}}),
            failed("RegSetValueExW failed: WIN32_ERROR(5)"));
  EXPECT_TRUE(app_.state().stop_macros_on_focus_change.load());
}

// Pins which source each getter trusts. Moving close_to_tray to the atomic, or the other two to
// the registry, changes what the interface sees after an outside edit.
TEST_F(SettingsCommandsTest, CloseToTrayGetterReadsTheRegistryTheOthersTheState) {
  // Changed behind the system's back.
  for (const auto& s : kSwitches) reg().put_dword(Hive::CurrentUser, kKey, s.value, 0);
  EXPECT_EQ(app_.call("get_close_to_tray"), ok(false));
  // Reading the stored 0 does not write it back to the state, so getter and atomic differ here by
  // design of the test.
  EXPECT_TRUE(app_.state().close_to_tray.load());
  EXPECT_EQ(app_.call("get_stop_macros_on_focus_change"), ok(true));
  EXPECT_EQ(app_.call("get_panic_stop_on_desktop_switch"), ok(true));

  // The text "0" would read as off if it were parsed. The expected true shows that the value's
  // type is checked and the default used instead.
  reg().put_string(Hive::CurrentUser, kKey, u"CloseToTray", u"0");
  EXPECT_EQ(app_.call("get_close_to_tray"), ok(true));  // not a DWORD: missing
}

TEST_F(SettingsCommandsTest, TrayAvailableAnswersWhetherTheDesktopShowsTheTray) {
  for (bool shown : {true, false}) {
    // Switched between two calls on the same app, so an answer remembered from the first call
    // would fail the second.
    app_.backend().set_tray_shown(shown);
    EXPECT_EQ(app_.call("get_tray_available"), ok(shown)) << shown;
  }
}

TEST_F(SettingsCommandsTest, ServerIndex) {
  // Null means that nothing is stored, which keeps it apart from a saved index of 0.
  EXPECT_EQ(app_.call("get_server_index"), ok(nullptr));
  // 4294967295 is the largest value a DWORD holds. A signed 32-bit step anywhere on the way would
  // bring it back as -1.
  EXPECT_EQ(app_.call("save_server_index", Json{{"index", 4294967295u}}), ok());
  EXPECT_EQ(app_.call("get_server_index"), ok(4294967295u));
  reg().put_value(Hive::CurrentUser, kKey, u"ServerIndex", platform::ValueType::Qword, {1, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(app_.call("get_server_index"), ok(nullptr));

  reg().deny_writes(Hive::CurrentUser, kKey);
  EXPECT_EQ(app_.call("save_server_index", Json{{"index", 2}}), failed("RegCreateKeyExW failed: WIN32_ERROR(5)"));
}

TEST_F(SettingsCommandsTest, ThemePreferenceIsValidatedAndAnsweredUnlogged) {
  // The sink lives for the whole test, so the two checks at the end cover the rejected names as
  // well as the denied write.
  log::CaptureSink sink;
  for (const char* bad : {"Dark", "Light", "SYSTEM", "dark "})
    EXPECT_EQ(app_.call("save_ui_theme_pref", Json{{"theme", bad}}), failed("invalid theme")) << bad;
  // Validation comes before the key is opened for writing, so four rejected names leave not even
  // an empty key behind.
  EXPECT_FALSE(reg().key_exists(Hive::CurrentUser, kKey));

  for (const char* theme : {"light", "dark", "system"}) {
    EXPECT_EQ(app_.call("save_ui_theme_pref", Json{{"theme", theme}}), ok()) << theme;
    std::u16string expected(theme, theme + std::char_traits<char>::length(theme));
    std::vector<std::uint8_t> bytes;
    // Builds the expected bytes by hand as UTF-16 little-endian: each ASCII unit gives its code
    // and a 0. With the terminator added below, "dark" becomes 4 * 2 + 2 = 10 bytes.
    for (char16_t u : expected) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(u), 0});
    bytes.insert(bytes.end(), {0, 0});
    EXPECT_EQ(reg().value(Hive::CurrentUser, kKey, u"UiTheme")->data, bytes) << theme;
  }
  reg().deny_writes(Hive::CurrentUser, kKey);
  EXPECT_EQ(app_.call("save_ui_theme_pref", Json{{"theme", "light"}}),
            failed("RegCreateKeyExW failed: WIN32_ERROR(5)"));
  EXPECT_TRUE(sink.matching("invalid theme").empty());
  // Unlike the switch setters, which log the same failure as an error, this command only answers
  // it.
  EXPECT_TRUE(sink.matching("RegCreateKeyExW").empty());
}

// ---------------------------------------------------------------- sign-in token

TEST_F(SettingsCommandsTest, TokenRoundTripWithCharactersOutsideTheBmp) {
  EXPECT_EQ(app_.call("get_auth_token"), ok(nullptr));
  const std::string token = "tok-\xF0\x9F\x98\x80-\xE6\x97\xA5";  // an emoji (surrogate pair) and a CJK letter
  EXPECT_EQ(app_.call("save_auth_token", Json{{"token", token}}), ok());
  EXPECT_EQ(app_.call("get_auth_token"), ok(token));
  // The units are four for "tok-", two for the emoji, one for the hyphen and one for the CJK
  // letter, so 8 units or 16 bytes. The UTF-8 text is 12 bytes, so storing it unconverted would
  // fail here.
  EXPECT_EQ(store().blob(u"Quorvanel")->size(), 2u * 8);  // 8 UTF-16 units, no NUL
}

TEST_F(SettingsCommandsTest, EmptyTokenReadsAsNullAndClearingTwiceSucceeds) {
  EXPECT_EQ(app_.call("save_auth_token", Json{{"token", ""}}), ok());
  // Saving an empty token does create an entry. The null below therefore comes from the reading
  // side, which treats an empty blob like a missing one.
  EXPECT_TRUE(store().blob(u"Quorvanel").has_value());
  EXPECT_EQ(app_.call("get_auth_token"), ok(nullptr));
  EXPECT_EQ(app_.call("clear_auth_token"), ok());
  // Nothing is left to delete by now, and the command counts that as success, so callers need not
  // check first.
  EXPECT_EQ(app_.call("clear_auth_token"), ok());
  EXPECT_EQ(store().count(), 0u);
}

TEST_F(SettingsCommandsTest, TokenFailuresAnswerTheTopTextAndNeverLogTheToken) {
  const std::string secret = "very-secret-sign-in-token";
  log::CaptureSink sink;
  store().fail(platform::sim::CredentialOp::Write, platform::credential_error::kNoSuchLogonSession);
  EXPECT_EQ(app_.call("save_auth_token", Json{{"token", secret}}), failed("CredWriteW failed"));
  // An injected failure stays armed until it is cleared, so the save that follows would fail too.
  store().clear_failures();
  EXPECT_EQ(app_.call("save_auth_token", Json{{"token", secret}}), ok());
  store().fail(platform::sim::CredentialOp::Read, platform::credential_error::kNoSuchLogonSession);
  EXPECT_EQ(app_.call("get_auth_token"), failed("CredReadW failed"));
  store().fail(platform::sim::CredentialOp::Delete, platform::credential_error::kNoSuchLogonSession);
  EXPECT_EQ(app_.call("clear_auth_token"), failed("CredDeleteW failed"));

  // The replies carry only the short text, while the log also gets the cause. The three failed
  // calls leave one record each, in call order, so the first belongs to the write.
  auto logged = sink.matching("Cred");
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0].message.rfind("CredWriteW failed: ", 0), 0u) << logged[0].message;
  // The Win32 error 1312 is 0x520, and wrapped as an HRESULT it reads 0x80070520.
  EXPECT_NE(logged[0].message.find("(0x80070520)"), std::string::npos) << logged[0].message;
  // Goes through every captured record and not just the matching ones, since the token could slip
  // out in a message with another wording.
  for (const auto& r : sink.records()) EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
}

}  // namespace
}  // namespace vornic::commands
