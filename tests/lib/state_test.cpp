/*
 * Exercises the application state's locks through the read and write helpers, each call naming its
 * lock for the log. One test reads an untouched state; the other lets a writer thread throw while
 * it holds the profiles lock, then reads from the test thread. The data outlives the failure, and
 * the warning belongs to that one lock.
 */
#include "state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "shell/log.h"

namespace vornic::state {
namespace {

records::Profile profile(const char* id, const char* name) {
  records::Profile p;
  p.id = *records::Uuid::parse(id);
  p.name = name;
  return p;
}

TEST(AppStateTest, FreshStateIsEmptyWithSwitchesOn) {
  AppState s;
  EXPECT_TRUE((*read_or_recover(s.macros, kMacrosLock))->empty());
  EXPECT_TRUE(read_or_recover(s.profiles, kProfilesLock)->empty());
  EXPECT_EQ(*read_or_recover(s.active_profile, kActiveProfileLock), nullptr);
  EXPECT_FALSE(read_or_recover(s.default_profile, kDefaultProfileLock)->has_value());
  EXPECT_TRUE(s.close_to_tray.load());
  EXPECT_TRUE(s.stop_macros_on_focus_change.load());
  EXPECT_TRUE(s.panic_stop_on_desktop_switch.load());
}

TEST(AppStateTest, FailedProfilesWriterLeavesDataAndWarnsOnEveryRead) {
  AppState s;
  const auto a = profile("00000000-0000-0000-0000-00000000000a", "Games");
  // The exception is caught inside the thread, since one leaving a thread's function would end the
  // whole process.
  std::thread writer([&] {
    try {
      auto profiles = write_or_recover(s.profiles, kProfilesLock);
      profiles->emplace(a.id, a);
      // Unwinding destroys the write guard, which poisons the lock; the entry emplaced before it
      // stays.
      throw std::runtime_error("failed half way");
    } catch (const std::runtime_error&) {
    }
  });
  writer.join();

  log::CaptureSink sink(log::Level::Warn);
  // Two reads must give two warnings, so recovering does not clear the poison.
  for (int i = 0; i < 2; ++i) {
    auto profiles = read_or_recover(s.profiles, kProfilesLock);
    ASSERT_EQ(profiles->size(), 1u);
    EXPECT_EQ(profiles->at(a.id), a);
  }
  auto records = sink.records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.level, log::Level::Warn);
    EXPECT_EQ(r.target, "vornic::error");
    EXPECT_EQ(r.message, "RwLock 'profiles' was poisoned by a prior panic, recovering inner data");
  }
  // The other locks of the state are untouched.
  sink.clear();
  (void)read_or_recover(s.active_profile, kActiveProfileLock);
  EXPECT_TRUE(sink.records().empty());
}

}  // namespace
}  // namespace vornic::state
