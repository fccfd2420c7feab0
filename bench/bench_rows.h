// The rows a benchmark program gives `make bench`'s one table: measure, figure, goal and
// whether it was met, appended as tab-separated lines to the file QV_BENCH_ROWS names (when
// it is set; the program prints its own lines either way).
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace vornic::bench {

namespace detail {
inline void append_row(const std::string& measure, const std::string& figure, const std::string& goal,
                       const char* met) {
  const char* path = std::getenv("QV_BENCH_ROWS");
  if (!path || !*path) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\t%s\t%s\t%s\n", measure.c_str(), figure.c_str(), goal.c_str(),
                 goal.empty() || goal == "-" ? "" : met);
    std::fclose(f);
  }
}
}  // namespace detail

inline void table_row(const std::string& measure, const std::string& figure, const std::string& goal, bool met) {
  detail::append_row(measure, figure, goal, met ? "yes" : "NO");
}

// A goal this run could not measure (a tool or a display missing): the table fails on it,
// as on a missed one, saying `why`.
inline void table_row_not_measured(const std::string& measure, const std::string& why, const std::string& goal) {
  detail::append_row(measure, "not measured: " + why, goal, "not measured");
}

// Milliseconds since `start` on the steady clock.
inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One row printed for the reader and given to the table.
inline void row(const std::string& what, const std::string& figure, const std::string& goal, bool met) {
  fmt::print("{:<66} {:>14}   goal {:<12} {}\n", what, figure, goal, met ? "met" : "MISSED");
  table_row(what, figure, goal, met);
}

}  // namespace vornic::bench
