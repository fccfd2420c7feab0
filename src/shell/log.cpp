#include "shell/log.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace vornic::log {
namespace {

struct Entry {
  int id;
  Level min_level;
  Sink sink;
};

struct Sinks {
  std::mutex mutex;
  std::vector<Entry> entries;
  int next_id = 1;
};

Sinks& sinks() {
  static Sinks* s = new Sinks;  // never destroyed: logging may happen during exit
  return *s;
}

std::atomic<int> g_count{0};

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

int add_sink(Sink sink, Level min_level) {
  auto& s = sinks();
  std::lock_guard lock(s.mutex);
  int id = s.next_id++;
  s.entries.push_back({id, min_level, std::move(sink)});
  g_count.fetch_add(1);
  return id;
}

void remove_sink(int id) {
  auto& s = sinks();
  std::lock_guard lock(s.mutex);
  auto it = std::find_if(s.entries.begin(), s.entries.end(), [&](const Entry& e) { return e.id == id; });
  if (it != s.entries.end()) {
    s.entries.erase(it);
    g_count.fetch_sub(1);
  }
}

bool enabled() { return g_count.load(std::memory_order_relaxed) > 0; }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled()) return;
  Record record{level, std::string(target), std::string(message)};
  auto& s = sinks();
  std::lock_guard lock(s.mutex);
  for (auto& e : s.entries) {
    if (level >= e.min_level) e.sink(record);
  }
}

struct CaptureSink::Impl {
  mutable std::mutex mutex;
  std::vector<Record> records;
  int id = 0;
};

CaptureSink::CaptureSink(Level min_level) : impl_(new Impl) {
  impl_->id = add_sink(
      [impl = impl_](const Record& r) {
        std::lock_guard lock(impl->mutex);
        impl->records.push_back(r);
      },
      min_level);
}

CaptureSink::~CaptureSink() {
  remove_sink(impl_->id);
  delete impl_;
}

std::vector<Record> CaptureSink::records() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

std::vector<Record> CaptureSink::matching(std::string_view needle) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Record> out;
  for (auto& r : impl_->records)
    if (r.message.find(needle) != std::string::npos) out.push_back(r);
  return out;
}

void CaptureSink::clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->records.clear();
}

}  // namespace vornic::log
