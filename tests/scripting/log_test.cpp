// A script's log: the text forms, the capped list and the store of finished logs.
#include "scripting/log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace vornic::scripting {
namespace {

records::Uuid id_of(int n) {
  records::Uuid id;
  id.bytes[15] = static_cast<std::uint8_t>(n);
  id.bytes[14] = static_cast<std::uint8_t>(n >> 8);
  return id;
}

TEST(ScriptLogText, EntryKeepsItsMemberOrderAndEscapes) {
  EXPECT_EQ(to_text(ScriptLogEntry{ScriptLogType::Error, "09:05:03.042", "a \"b\"\n"}),
            R"({"log_type":"Error","timestamp":"09:05:03.042","message":"a \"b\"\n"})");
  EXPECT_EQ(to_text(std::vector<ScriptLogEntry>{}), "[]");
}

TEST(ScriptLogText, TimestampIsTheLocalTimeOfDayWithMilliseconds) {
  std::tm local{};
  local.tm_year = 124;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 3;
  local.tm_isdst = -1;
  auto at = std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(42);
  EXPECT_EQ(format_log_timestamp(at), "09:05:03.042");
}

TEST(ScriptLogList, BeyondItsCapacityTheOldestGiveWayToAMarker) {
  ScriptLog log(3);
  for (int i = 1; i <= 3; ++i) log.push({ScriptLogType::Info, "t", std::to_string(i)});
  EXPECT_EQ(log.size(), 3u);
  log.push({ScriptLogType::Info, "t4", "4"});
  log.push({ScriptLogType::Info, "t5", "5"});
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 4u);  // the marker and the newest three
  EXPECT_EQ(entries[0], (ScriptLogEntry{ScriptLogType::Warning, "t5", "2 earlier log entries were dropped"}));
  EXPECT_EQ(entries[1].message, "3");
  EXPECT_EQ(entries[3].message, "5");
  log.clear();
  log.push({ScriptLogType::Info, "t", "after"});
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.dropped(), 0u);
}

TEST(FinishedLogs, KeepsTheLastFiftyAndAReplacedLogKeepsItsPlace) {
  FinishedScriptLogs store;
  for (int i = 0; i < 50; ++i) store.insert(id_of(i), {{ScriptLogType::Info, "t", std::to_string(i)}});
  // Script 0 ends again: its new log replaces the old one, first in line all the same.
  store.insert(id_of(0), {{ScriptLogType::Info, "t", "again"}});
  EXPECT_EQ(store.find(id_of(0))->front().message, "again");
  store.insert(id_of(50), {});
  EXPECT_EQ(store.size(), 50u);
  EXPECT_EQ(store.find(id_of(0)), nullptr);
  EXPECT_NE(store.find(id_of(1)), nullptr);
  EXPECT_NE(store.find(id_of(50)), nullptr);

  EXPECT_TRUE(store.remove(id_of(1)));
  EXPECT_FALSE(store.remove(id_of(1)));
  // A removed id leaves the queue too: two more fit before the next eviction.
  store.insert(id_of(51), {});
  EXPECT_NE(store.find(id_of(2)), nullptr);
  store.insert(id_of(52), {});
  EXPECT_EQ(store.find(id_of(2)), nullptr);
}

}  // namespace
}  // namespace vornic::scripting
