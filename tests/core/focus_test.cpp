// The focus and profile switcher on the headless shell: which profile a foreground path
// chooses, the events it emits, the blocks it rebuilds and the macros it stops.
#include "core/focus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "commands/profiles.h"
#include "hooks/channels.h"
#include "shell/headless/harness.h"
#include "state.h"

namespace vornic::core {
namespace {

using records::Profile;
using records::Uuid;

Uuid id(std::uint8_t n) {
  Uuid u;
  u.bytes[15] = n;
  return u;
}

Profile profile(std::uint8_t n, std::optional<std::string> file_path) {
  return Profile{id(n), "P" + std::to_string(n), std::move(file_path), {}};
}

records::ProfileMap map_of(std::vector<Profile> profiles) {
  records::ProfileMap map;
  for (auto& p : profiles) map.emplace(p.id, p);
  return map;
}

TEST(ProfileForPathTest, CaseInsensitiveSubstringWithADeterministicChoice) {
  auto profiles = map_of({profile(1, "notepad.exe"), profile(2, R"(C:\Tools)"), profile(3, ""),
                          profile(4, std::nullopt), profile(5, R"(C:\Tools\Édit)"), profile(6, R"(c:\tools)")});
  struct Case {
    std::string path;
    std::optional<std::uint8_t> chosen;
  };
  const Case cases[] = {
      {R"(C:\Windows\System32\NOTEPAD.EXE)", 1},
      {R"(D:\notepad.exe.d\other.exe)", 1},  // any containing path matches
      {R"(C:\TOOLS\a.exe)", 2},              // 2 and 6 tie in length: the smaller id
      {R"(C:\Tools\ÉDIT\x.exe)", 5},         // the longest match, full Unicode case folding
      {R"(E:\game.exe)", std::nullopt},      // an empty file_path never matches
  };
  for (const auto& c : cases) {
    auto chosen = profile_for_path(profiles, c.path);
    if (c.chosen) {
      ASSERT_TRUE(chosen) << c.path;
      EXPECT_EQ(chosen->id, id(*c.chosen)) << c.path;
    } else {
      EXPECT_FALSE(chosen) << c.path;
    }
  }
}

class FocusSwitcherTest : public ::testing::Test {
 protected:
  FocusSwitcherTest() : harness_(builder()) {
    harness_.start();
    EXPECT_TRUE(harness_.backend().sync());
    commands::set_profile_block_sink([this](const commands::ProfileBlocks& b) {
      std::lock_guard lock(mutex_);
      rebuilds_.push_back(b);
    });
    task_ = spawn_profile_switcher(harness_.app(), [this] { stops_++; }, token_);
  }
  ~FocusSwitcherTest() override {
    token_.cancel();
    task_.wait();
    commands::set_profile_block_sink(nullptr);
  }
  static shell::Builder builder() {
    shell::Builder b;
    b.manage(state::AppState{});
    return b;
  }
  state::AppState& state() { return harness_.app().state<state::AppState>(); }

  // Sends one path and returns the two events' payloads, in emission order.
  std::vector<std::string> focus(const std::string& path) {
    harness_.backend().clear_events();
    hooks::send_focus(path);
    EXPECT_TRUE(harness_.backend().wait_for_event("focus-changed"));
    std::vector<std::string> out;
    for (const auto& e : harness_.backend().events()) out.push_back(e.event + " " + e.payload);
    return out;
  }
  std::optional<Profile> active() {
    auto snapshot = *read_or_recover(state().active_profile, "active_profile");
    return snapshot ? std::optional<Profile>(*snapshot) : std::nullopt;
  }
  std::size_t rebuild_count() {
    std::lock_guard lock(mutex_);
    return rebuilds_.size();
  }

  shell::headless::Harness harness_;
  runtime::CancellationToken token_;
  runtime::JoinHandle<void> task_;
  std::atomic<int> stops_{0};
  std::mutex mutex_;
  std::vector<commands::ProfileBlocks> rebuilds_;
};

TEST_F(FocusSwitcherTest, MatchChoosesTheProfileAndEmitsBothEvents) {
  *write_or_recover(state().profiles, "profiles") = map_of({profile(1, "notepad.exe")});
  auto events = focus(R"(C:\Windows\System32\NOTEPAD.EXE)");
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"(active-profile-changed {"id":"00000000-0000-0000-0000-000000000001","name":"P1"})",
                        R"(focus-changed "C:\\Windows\\System32\\NOTEPAD.EXE")"}));
  EXPECT_EQ(active(), profile(1, "notepad.exe"));
  // The same program again: both events and a rebuild once more.
  EXPECT_EQ(focus(R"(C:\Windows\System32\NOTEPAD.EXE)").size(), 2u);
  EXPECT_EQ(rebuild_count(), 2u);
}

TEST_F(FocusSwitcherTest, NoMatchFallsBackToTheDefaultOrToNone) {
  *write_or_recover(state().profiles, "profiles") = map_of({profile(1, "notepad.exe")});
  auto events = focus(R"(C:\game.exe)");
  EXPECT_EQ(events[0], "active-profile-changed null");
  EXPECT_EQ(events[1], R"(focus-changed "C:\\game.exe")");
  EXPECT_EQ(active(), std::nullopt);
  EXPECT_EQ(rebuilds_.back(), commands::ProfileBlocks{});

  *write_or_recover(state().default_profile, "default_profile") = profile(9, std::nullopt);
  events = focus(R"(C:\game.exe)");
  EXPECT_EQ(events[0], R"(active-profile-changed {"id":"00000000-0000-0000-0000-000000000009","name":"P9"})");
  EXPECT_EQ(active(), profile(9, std::nullopt));
}

TEST_F(FocusSwitcherTest, MacrosStopOnEveryFocusOnlyWhenTheSwitchIsOn) {
  state().stop_macros_on_focus_change.store(true);
  (void)focus(R"(C:\a.exe)");
  (void)focus(R"(C:\a.exe)");
  EXPECT_EQ(stops_.load(), 2);
  state().stop_macros_on_focus_change.store(false);
  (void)focus(R"(C:\b.exe)");
  EXPECT_EQ(stops_.load(), 2);
}

}  // namespace
}  // namespace vornic::core
