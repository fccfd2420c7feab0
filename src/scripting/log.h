// A script's log: its lines with their level and local time, the capped list a running
// script keeps, and the engine's store of finished scripts' logs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/uuid.h"

namespace vornic::scripting {

enum class ScriptLogType : std::uint8_t { Info = 0, Warning = 1, Error = 2 };

std::string_view log_type_name(ScriptLogType type);  // "Info", "Warning", "Error"

// One line of a script's log.
struct ScriptLogEntry {
  ScriptLogType log_type = ScriptLogType::Info;
  std::string timestamp;  // local time of day, "HH:MM:SS.mmm"
  std::string message;

  bool operator==(const ScriptLogEntry&) const = default;
};

// {"log_type":"Info","timestamp":"09:05:03.042","message":"..."} in that member order.
void write_text(std::string& out, const ScriptLogEntry& entry);
std::string to_text(const ScriptLogEntry& entry);
// A JSON array of the entries.
std::string to_text(const std::vector<ScriptLogEntry>& entries);

// The local time of day at `when` as "%H:%M:%S%.3f" (09:05:03.042).
std::string format_log_timestamp(std::chrono::system_clock::time_point when);
// Now, in that form.
std::string log_timestamp();

inline constexpr std::size_t kMaxScriptLogEntries = 10'000;

// The log list of a running script: the newest entries in the order they were made. A
// script that logs on every input event would otherwise grow without bound, so beyond
// `capacity` the oldest lines give way and the first entry becomes a marker saying how
// many were dropped.
class ScriptLog {
 public:
  explicit ScriptLog(std::size_t capacity = kMaxScriptLogEntries) : capacity_(capacity < 2 ? 2 : capacity) {}

  void push(ScriptLogEntry entry);
  // Empties the list and forgets what was dropped.
  void clear();
  // Entries held, the marker included.
  std::size_t size() const { return entries_.size(); }
  std::uint64_t dropped() const { return dropped_; }
  std::vector<ScriptLogEntry> entries() const { return {entries_.begin(), entries_.end()}; }

 private:
  std::size_t capacity_;
  std::deque<ScriptLogEntry> entries_;
  std::uint64_t dropped_ = 0;
};

// The logs of the last 50 scripts that ended, by id.
class FinishedScriptLogs {
 public:
  static constexpr std::size_t kCapacity = 50;

  // Replaces the id's stored log, keeping its place; or adds it, dropping the oldest when
  // the store is full.
  void insert(const records::Uuid& id, std::vector<ScriptLogEntry> log);
  // Drops the id's log; false when there was none.
  bool remove(const records::Uuid& id);
  const std::vector<ScriptLogEntry>* find(const records::Uuid& id) const;
  std::size_t size() const { return logs_.size(); }

 private:
  std::deque<records::Uuid> order_;
  std::unordered_map<records::Uuid, std::vector<ScriptLogEntry>, records::UuidHash> logs_;
};

}  // namespace vornic::scripting
