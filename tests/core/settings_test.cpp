// Settings in the simulated registry: switches, the server index, the theme and the
// window background that follows from it.
#include "core/settings.h"

#include <gtest/gtest.h>

#include "platform/sim/registry.h"
#include "shell/log.h"

namespace vornic::core {
namespace {

using platform::Hive;
using platform::ValueType;
using platform::sim::RegistryOp;

constexpr std::u16string_view kKey = kSettingsKey;

class SettingsTest : public ::testing::Test {
 protected:
  // The simulated registry is shared by the whole process, so each test starts from an empty one
  // and leaves none of its values or injected failures behind.
  void SetUp() override { reg().reset(); }
  void TearDown() override {
    EXPECT_EQ(reg().open_handles(), 0u) << "a key was left open";
    reg().reset();
  }
  static platform::sim::SimRegistry& reg() { return platform::sim::registry(); }
};

TEST_F(SettingsTest, FlagsRoundTripAndCreateTheKey) {
  EXPECT_FALSE(reg().key_exists(Hive::CurrentUser, kKey));
  // Missing is a third answer beside on and off, and asking for it works without the key. The
  // first write creates the key.
  EXPECT_EQ(read_flag(kCloseToTray), std::nullopt);
  ASSERT_TRUE(write_flag(kCloseToTray, false));
  // Off is stored as an explicit 0 and not by removing the value, which would read as missing.
  EXPECT_EQ(reg().dword(Hive::CurrentUser, kKey, u"CloseToTray"), 0u);
  EXPECT_EQ(read_flag(kCloseToTray), false);
  ASSERT_TRUE(write_flag(kCloseToTray, true));
  EXPECT_EQ(reg().dword(Hive::CurrentUser, kKey, u"CloseToTray"), 1u);
  EXPECT_EQ(read_flag(kCloseToTray), true);
  EXPECT_EQ(reg().value(Hive::CurrentUser, kKey, u"CloseToTray")->type, ValueType::Dword);
}

// Both the type and the size have to fit: "text zero" is four bytes long but a string, and "eight
// bytes" is a DWORD by type only. With a valid value any number but 0 is on, so 2 reads as true.
TEST_F(SettingsTest, WhatIsNotAFourByteDwordReadsAsMissing) {
  struct Case {
    const char* what;
    ValueType type;
    std::vector<std::uint8_t> data;
    std::optional<bool> flag;
  };
  const Case cases[] = {
      {"dword 2", ValueType::Dword, {2, 0, 0, 0}, true},
      {"dword 0", ValueType::Dword, {0, 0, 0, 0}, false},
      {"text zero", ValueType::String, {'0', 0, 0, 0}, std::nullopt},
      {"eight bytes", ValueType::Dword, {1, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {"two bytes", ValueType::Dword, {1, 0}, std::nullopt},
      {"qword", ValueType::Qword, {1, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new sink in each round, so that warnings from earlier cases are not counted again. The
    // expected count depends on whether flag holds a value and not on which: "dword 0" holds false
    // and still expects no warning.
    log::CaptureSink sink;
    reg().put_value(Hive::CurrentUser, kKey, u"StopMacrosOnFocusChange", c.type, c.data);
    reg().put_value(Hive::CurrentUser, kKey, u"ServerIndex", c.type, c.data);
    EXPECT_EQ(read_flag(kStopMacrosOnFocusChange), c.flag) << c.what;
    EXPECT_EQ(read_server_index().has_value(), c.flag.has_value()) << c.what;
    // A value taken for missing turns its default on: the log says which and why.
    const std::size_t warned = c.flag ? 0u : 1u;
    EXPECT_EQ(sink.matching("the setting StopMacrosOnFocusChange is not a 4-byte DWORD").size(), warned) << c.what;
    EXPECT_EQ(sink.matching("the setting ServerIndex is not a 4-byte DWORD").size(), warned) << c.what;
  }
  // A value that is simply not there is no news.
  log::CaptureSink sink;
  // The key exists by now from the cases above; only this value is absent.
  EXPECT_EQ(read_flag(kCloseToTray), std::nullopt);
  EXPECT_TRUE(sink.records().empty());
}

TEST_F(SettingsTest, ServerIndexRoundTripsTheWholeRange) {
  EXPECT_EQ(read_server_index(), std::nullopt);
  // The largest number is an ordinary index too, not a marker for a missing one.
  for (std::uint32_t index : {0u, 3u, 0xFFFFFFFFu}) {
    ASSERT_TRUE(write_server_index(index));
    EXPECT_EQ(read_server_index(), index);
  }
}

TEST_F(SettingsTest, WriteFailuresNameTheCallAndTheErrorNumber) {
  reg().fail(RegistryOp::Create, Hive::CurrentUser, kKey, 5);
  auto created = write_flag(kPanicStopOnDesktopSwitch, false);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "RegCreateKeyExW failed: WIN32_ERROR(5)");
  // An injected failure stays until it is cleared. Left in place, it would stop the next write at
  // the create call, before the set call under test is reached.
  reg().clear_failures();

  reg().fail(RegistryOp::Set, Hive::CurrentUser, kKey, 1018);
  auto set = write_server_index(2);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "RegSetValueExW failed: WIN32_ERROR(1018)");
  EXPECT_EQ(read_server_index(), std::nullopt);  // nothing was stored
}

// A denied write fails as soon as the key is opened for writing, so the stored 1 is never touched
// and can still be read. rfind from position 0 makes this a test of the message's beginning; the
// error number after it is left open.
TEST_F(SettingsTest, DeniedKeyLeavesTheValueAsItWas) {
  reg().put_dword(Hive::CurrentUser, kKey, u"CloseToTray", 1);
  reg().deny_writes(Hive::CurrentUser, kKey);
  auto written = write_flag(kCloseToTray, false);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message().rfind("RegCreateKeyExW failed: ", 0), 0u) << written.error().message();
  EXPECT_EQ(read_flag(kCloseToTray), true);
}

TEST_F(SettingsTest, ThemeIsValidatedAndStoredWithItsNul) {
  // The match is exact: no change of case and no trimming of blanks.
  for (const char* bad : {"Dark", "Light", " dark", "dark ", "", "blue"}) {
    auto saved = save_theme_preference(bad);
    ASSERT_FALSE(saved) << bad;
    EXPECT_EQ(saved.error().message(), "invalid theme");
  }
  EXPECT_FALSE(reg().key_exists(Hive::CurrentUser, kKey));  // refused before the registry

  ASSERT_TRUE(save_theme_preference("dark"));
  auto stored = reg().value(Hive::CurrentUser, kKey, u"UiTheme");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->type, ValueType::String);
  // Two bytes per UTF-16 unit, low byte first: four letters and the closing NUL make ten bytes.
  EXPECT_EQ(stored->data, (std::vector<std::uint8_t>{'d', 0, 'a', 0, 'r', 0, 'k', 0, 0, 0}));
}

TEST_F(SettingsTest, BackgroundColourFollowsTheStoredTheme) {
  // The system value matters only when the theme is "system" or cannot be read as text. Unknown
  // text such as "DARK" gives light even with dark apps, while a broken surrogate or 70 units
  // count as nothing stored and follow the system, here to dark. Any system number but 0 means
  // light, as the case with 5 shows.
  struct Case {
    const char* what;
    std::optional<std::u16string> theme;  // none: no value
    bool with_nul = true;
    ValueType type = ValueType::String;
    std::optional<std::uint32_t> apps_light;  // none: no system value
    std::uint32_t colour;
  };
  const Case cases[] = {
      {"light", u"light", true, ValueType::String, 0, kLightBackground},
      {"dark", u"dark", true, ValueType::String, 1, kDarkBackground},
      {"system, light apps", u"system", true, ValueType::String, 1, kLightBackground},
      {"system, dark apps", u"system", true, ValueType::String, 0, kDarkBackground},
      {"system, no system value", u"system", true, ValueType::String, std::nullopt, kLightBackground},
      {"nothing stored, dark apps", std::nullopt, true, ValueType::String, 0, kDarkBackground},
      {"nothing stored, light apps", std::nullopt, true, ValueType::String, 5, kLightBackground},
      {"capitals", u"DARK", true, ValueType::String, 0, kLightBackground},
      {"leading blank", u" dark", true, ValueType::String, 0, kLightBackground},
      {"empty", u"", true, ValueType::String, 0, kLightBackground},
      {"expandable string", u"dark", true, ValueType::ExpandString, 1, kLightBackground},
      {"unpaired surrogate", std::u16string{u'd', char16_t(0xD800)}, true, ValueType::String, 0, kDarkBackground},
      // Written by another program without its NUL: every letter still counts.
      {"dark without NUL", u"dark", false, ValueType::String, 1, kDarkBackground},
      {"system without NUL", u"system", false, ValueType::String, 0, kDarkBackground},
      {"longer than 64 units", std::u16string(70, u'd'), true, ValueType::String, 0, kDarkBackground},
  };
  for (const auto& c : cases) {
    // Cases without a theme or system value write nothing, so they would otherwise see what the
    // previous case left.
    reg().reset();
    if (c.theme) reg().put_string(Hive::CurrentUser, kKey, u"UiTheme", *c.theme, c.with_nul, c.type);
    if (c.apps_light) reg().put_dword(Hive::CurrentUser, kPersonalizeKey, u"AppsUseLightTheme", *c.apps_light);
    EXPECT_EQ(theme_background_color(), c.colour) << c.what;
    EXPECT_EQ(reg().open_handles(), 0u) << c.what;
  }
}

TEST_F(SettingsTest, UnreadableSystemThemeCountsAsLight) {
  reg().put_dword(Hive::CurrentUser, kPersonalizeKey, u"AppsUseLightTheme", 0);
  // Shows that the stored 0 is read as dark, so the light answers below can only come from the
  // failures.
  EXPECT_FALSE(system_uses_light_theme());
  reg().fail(RegistryOp::Open, Hive::CurrentUser, kPersonalizeKey, 5);
  EXPECT_TRUE(system_uses_light_theme());
  // No theme is stored, so the colour follows the system, whose failed read counts as light.
  EXPECT_EQ(theme_background_color(), kLightBackground);
  reg().clear_failures();
  // With the open failure cleared the key opens again, and this time reading the value fails.
  reg().fail(RegistryOp::Query, Hive::CurrentUser, kPersonalizeKey, 5);
  EXPECT_TRUE(system_uses_light_theme());
}

TEST_F(SettingsTest, ColoursPackRedInTheLowestByte) {
  // From the lowest byte up: F9 for red, then FA and FC, with FF on top.
  EXPECT_EQ(kLightBackground, 0xFFFCFAF9u);
  EXPECT_EQ(kDarkBackground, 0xFF15110Fu);
}

}  // namespace
}  // namespace vornic::core
