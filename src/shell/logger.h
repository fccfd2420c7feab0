// The file logger: writes log records of level Info and above to a file and to standard
// output, one line each:
//   [YYYY-MM-DD][HH:MM:SS][LEVEL][target] message
// date and time in UTC, the level in capitals. Carriage returns and line feeds inside a
// record are written as the two characters "\r" and "\n", so one record is always one line
// and a message cannot forge a record of its own.
//
// File size limit: the file never grows past `max_file_size` bytes. When the next line would
// take it past the limit, the file is renamed to "<name>.log.1" (replacing the one kept from
// the previous rotation) and a fresh file is started; at most two files exist, the current
// and the previous one. A single line longer than the limit is cut to fit.
#pragma once

#include "base/result.h"
#include "shell/app.h"
#include "shell/log.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vornic::shell {

struct LoggerConfig {
  std::filesystem::path folder;         // the log folder; created when missing
  std::string file_name = "quorvanel";  // the file is folder / (file_name + ".log")
  std::uint64_t max_file_size = 5'000'000;
  log::Level level = log::Level::Info;
  bool to_file = true;
  bool to_stdout = true;
  std::FILE* console = nullptr;  // where the stdout output goes; null: stdout
  // Time source for the line stamps; null: the system clock.
  std::function<std::chrono::system_clock::time_point()> clock;
};

// One record as one line, newline included.
std::string format_log_line(const log::Record& record, std::chrono::system_clock::time_point when);

// The installed logger: its outputs receive records while it lives.
class Logger {
 public:
  // Opens the file (appending) and installs the outputs. Fails when the folder cannot be
  // created or the file cannot be opened.
  static Result<std::unique_ptr<Logger>> install(LoggerConfig config);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  std::filesystem::path file_path() const;

 private:
  struct Impl;
  explicit Logger(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The logger as a shell plug-in ("log"): installed by init, removed with the plug-in.
class LoggerPlugin : public Plugin {
 public:
  explicit LoggerPlugin(LoggerConfig config);
  ~LoggerPlugin() override;
  std::string name() const override { return "log"; }
  Status init(App& app) override;
  const Logger* logger() const { return logger_.get(); }

 private:
  LoggerConfig config_;
  std::unique_ptr<Logger> logger_;
};

}  // namespace vornic::shell
