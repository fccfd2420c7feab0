// Process-wide log facade. Every module writes {level, target, message} records here;
// nothing is written until a sink is installed (the logger plug-in at setup, or a
// capture sink in tests).
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vornic::log {

enum class Level { Trace, Debug, Info, Warn, Error };

std::string_view level_name(Level level);  // "TRACE" ... "ERROR"

struct Record {
  Level level;
  std::string target;
  std::string message;
};

using Sink = std::function<void(const Record&)>;

// Adds a sink; returns its id for remove_sink. Records below `min_level` skip it.
int add_sink(Sink sink, Level min_level = Level::Info);
void remove_sink(int id);
// True once any sink is installed (the failure hook logs only then).
bool enabled();

void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled()) write(Level::Trace, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled()) write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled()) write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled()) write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled()) write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}

// Test helper: collects every record (all levels) while alive.
class CaptureSink {
 public:
  explicit CaptureSink(Level min_level = Level::Trace);
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;
  std::vector<Record> records() const;
  // Records whose message contains `needle`.
  std::vector<Record> matching(std::string_view needle) const;
  void clear();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace vornic::log
