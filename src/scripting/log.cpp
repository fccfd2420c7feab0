/*
 * Writes log entries as JSON, formats local times and keeps two stores of logs. ScriptLog uses
 * dropped_ to know whether its first slot holds a real line or the marker. FinishedScriptLogs
 * pairs a map with a queue of ids, oldest first, and the two must change together. Neither store
 * takes a lock itself.
 */
#include "scripting/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "records/json_text.h"

namespace vornic::scripting {

std::string_view log_type_name(ScriptLogType type) {
  switch (type) {
    case ScriptLogType::Info: return "Info";
    case ScriptLogType::Warning: return "Warning";
    case ScriptLogType::Error: return "Error";
  }
  return "Info";
}

void write_text(std::string& out, const ScriptLogEntry& entry) {
  records::json_text::ObjectWriter(out)
      .string("log_type", log_type_name(entry.log_type))
      .string("timestamp", entry.timestamp)
      .string("message", entry.message)
      .close();
}

std::string to_text(const ScriptLogEntry& entry) {
  std::string out;
  write_text(out, entry);
  return out;
}

std::string to_text(const std::vector<ScriptLogEntry>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) out += ',';
    write_text(out, entries[i]);
  }
  out += ']';
  return out;
}

std::string format_log_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
  auto millis = duration_cast<milliseconds>(since_epoch - seconds).count();
  // The cast to seconds rounds towards zero, so 1 ms before the epoch gives 0 s and -1 ms;
  // borrowing turns that into -1 s and 999 ms.
  if (millis < 0) {  // before the epoch: borrow a second
    millis += 1000;
    seconds -= std::chrono::seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  localtime_r(&t, &local);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec, millis);
}

std::string log_timestamp() { return format_log_timestamp(std::chrono::system_clock::now()); }

void ScriptLog::push(ScriptLogEntry entry) {
  if (entries_.size() >= capacity_) {
    // The first slot becomes the marker; every later overflow drops the oldest real line.
    if (dropped_ == 0) {
      entries_.pop_front();
      dropped_ = 1;
      entries_.emplace_front();
    } else {
      // Slot 0 is the marker, so the oldest real line is in slot 1. That slot exists because the
      // constructor raises the capacity to at least 2.
      entries_.erase(entries_.begin() + 1);
      ++dropped_;
    }
    ScriptLogEntry& marker = entries_.front();
    marker.log_type = ScriptLogType::Warning;
    // The marker carries the time of the entry that caused the latest drop.
    marker.timestamp = entry.timestamp;
    marker.message = fmt::format("{} earlier log entries were dropped", dropped_);
  }
  entries_.push_back(std::move(entry));
}

void ScriptLog::clear() {
  entries_.clear();
  // If this stayed above zero, the next overflow would take a real first line for the marker and
  // overwrite it.
  dropped_ = 0;
}

void FinishedScriptLogs::insert(const records::Uuid& id, std::vector<ScriptLogEntry> log) {
  // Leaves order_ alone: queueing the id a second time would let its older place evict the newer
  // log.
  if (auto it = logs_.find(id); it != logs_.end()) {
    it->second = std::move(log);
    return;
  }
  // With 50 logs stored, one goes and the new one makes 50 again.
  while (order_.size() > kCapacity - 1) {
    logs_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(id);
  logs_.emplace(id, std::move(log));
}

bool FinishedScriptLogs::remove(const records::Uuid& id) {
  if (logs_.erase(id) == 0) return false;
  // An id left in the queue would use up a place and, if inserted again, get its new log evicted
  // early.
  order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
  return true;
}

// The pointer survives inserts of other ids, as map elements do not move, but not the removal or
// eviction of its own log.
const std::vector<ScriptLogEntry>* FinishedScriptLogs::find(const records::Uuid& id) const {
  auto it = logs_.find(id);
  return it == logs_.end() ? nullptr : &it->second;
}

}  // namespace vornic::scripting
