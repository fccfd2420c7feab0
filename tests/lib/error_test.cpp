/*
 * Checks how errors are turned into answers and how named locks behave after a holder has failed.
 * An AppError logs the whole cause chain when it is made but answers with the outermost message
 * alone. The lock tests make a thread fail while it holds a guard, then take the lock again from
 * the test's thread and look at both the data and the warnings. Log records are seen through a
 * CaptureSink, so each test creates its sink after the steps whose records it does not want to
 * count.
 */
#include "error.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "shell/log.h"

namespace vornic {
namespace {

using log::CaptureSink;
using log::Level;

// Runs `body` on its own thread; `body` ends by an unrecoverable failure (it calls fail()).
[[noreturn]] void fail() { throw std::runtime_error("holder failed"); }

// The exception is caught outside `body`, so the guards in it are destroyed by unwinding, which is
// what marks a lock as poisoned. Any other exception type would leave the thread and end the
// program.
template <class F>
void fail_on_thread(F body) {
  std::thread t([&] {
    try {
      body();
    } catch (const std::runtime_error&) {
    }
  });
  // Joined before returning, so the caller finds the failure over and the lock released.
  t.join();
}

TEST(AppErrorTest, LogsWholeChainAndAnswersTopLevelMessage) {
  struct Case {
    Error error;
    std::string logged;
    std::string answered;
  };
  const Case cases[] = {
      {Error("outer", Error("cause")), "outer: cause", "outer"},
      {Error("plain"), "plain", "plain"},
      {Error("a", Error("b", Error("c"))), "a: b: c", "a"},
  };
  for (const auto& c : cases) {
    CaptureSink sink;
    AppError e = AppError::from(c.error);
    auto records = sink.records();
    ASSERT_EQ(records.size(), 1u) << c.logged;
    EXPECT_EQ(records[0].level, Level::Error);
    EXPECT_EQ(records[0].target, "vornic::error");
    EXPECT_EQ(records[0].message, c.logged);
    EXPECT_EQ(e.message(), c.answered);
    ASSERT_TRUE(e.source().has_value());
    // Serializing consumes the error, so its message and source are checked before this.
    nlohmann::json value = std::move(e).serialize();
    EXPECT_EQ(value, nlohmann::json(c.answered));
    EXPECT_TRUE(value.is_string());
  }
}

TEST(AppErrorTest, NothingLoggedWithoutSink) {
  // No sink installed: making the error must not fail or write anywhere.
  AppError e = AppError::from(Error("outer", Error("cause")));
  EXPECT_EQ(e.message(), "outer");
}

TEST(NamedLockTest, FreshLocksTakeSilently) {
  CaptureSink sink;
  RwLock<int> rw(3);
  Mutex<int> m(4);
  // Each guard is a temporary that ends with its statement. A named read guard would still hold
  // the lock when the next line wants to write.
  EXPECT_EQ(*read_or_recover(rw, "profiles"), 3);
  EXPECT_EQ(*write_or_recover(rw, "profiles"), 3);
  EXPECT_EQ(*lock_or_recover(m, "input_blocker::owners"), 4);
  EXPECT_TRUE(sink.records().empty());
}

TEST(NamedLockTest, FailedWriterPoisonsForGoodAndDataIsKept) {
  RwLock<std::map<int, std::string>> profiles;
  fail_on_thread([&] {
    auto guard = write_or_recover(profiles, "profiles");
    (*guard)[1] = "half";
    fail();
  });
  ASSERT_TRUE(profiles.is_poisoned());

  CaptureSink sink;
  // Twice, because recovering must not clear the mark: the second taking warns just like the
  // first, which gives the two records below.
  for (int i = 0; i < 2; ++i) {
    auto guard = read_or_recover(profiles, "profiles");
    ASSERT_EQ(guard->size(), 1u);
    EXPECT_EQ(guard->at(1), "half");
  }
  auto records = sink.records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.level, Level::Warn);
    EXPECT_EQ(r.target, "vornic::error");
    EXPECT_EQ(r.message, "RwLock 'profiles' was poisoned by a prior panic, recovering inner data");
  }

  // Writers recover too, and the mark is never cleared.
  sink.clear();
  {
    (*write_or_recover(profiles, "profiles"))[2] = "whole";
  }
  EXPECT_EQ(read_or_recover(profiles, "profiles")->size(), 2u);
  // Counted since the clear: one warning from the writer and one from the reader.
  EXPECT_EQ(sink.matching("RwLock 'profiles' was poisoned").size(), 2u);
}

TEST(NamedLockTest, FailedMutexHolderPoisons) {
  Mutex<int> owners(0);
  fail_on_thread([&] {
    auto guard = lock_or_recover(owners, "input_blocker::owners");
    *guard = 7;
    fail();
  });
  CaptureSink sink;
  // The 7 written just before the failure is kept; recovering does not put back the initial 0.
  EXPECT_EQ(*lock_or_recover(owners, "input_blocker::owners"), 7);
  auto records = sink.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Warn);
  EXPECT_EQ(records[0].message, "Mutex 'input_blocker::owners' was poisoned by a prior panic, recovering inner data");
}

TEST(NamedLockTest, ReadersAndEarlyReleasedHoldersDoNotPoison) {
  RwLock<int> rw(1);
  Mutex<int> m(1);
  fail_on_thread([&] {
    // A reader cannot have left the data half changed, so failing with this guard held does not
    // count.
    auto guard = read_or_recover(rw, "macros");
    fail();
  });
  fail_on_thread([&] {
    auto guard = write_or_recover(rw, "macros");
    // Released before the failure, so unwinding finds nothing held.
    guard.unlock();
    fail();
  });
  fail_on_thread([&] {
    auto guard = lock_or_recover(m, "script_logs");
    guard.unlock();
    fail();
  });
  // A failure that is caught inside the holder's scope leaves the lock whole as well.
  {
    auto guard = write_or_recover(rw, "macros");
    // The guard was made outside this try, so unwinding stops before reaching it and it ends
    // normally with its scope.
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(rw.is_poisoned());
  EXPECT_FALSE(m.is_poisoned());
  CaptureSink sink;
  (void)*read_or_recover(rw, "macros");
  (void)*lock_or_recover(m, "script_logs");
  EXPECT_TRUE(sink.records().empty());
}

}  // namespace
}  // namespace vornic
